#!/usr/bin/perl
# Registrations per second of the station directory, started by its own
# rodix-service/run.sh on a free loopback port in a scratch folder.
#
# The register is first filled with STATIONS stations, each logging in from
# its own loopback address (127.2.x.y), as real stations do. Then CLIENTS
# processes log those stations in again, as fast as they are answered, for
# SECONDS seconds; every reply must list the registering station with the
# address it came from, or it counts as a failure.
#
# With RODIX_BENCH_ETCD=1 the same runs against two service nodes sharing a
# register on a three-member etcd cluster of its own (loopback ports, data
# on disk in a scratch folder); the clients take the nodes in turn, and a
# prober measures how long a log-in through one node takes to show in the
# other's list.
#
#   bench_directory.pl [SECONDS] [CLIENTS] [STATIONS]    (default 10 8 1000)
# Prints one line: "<per second> registrations/s, <failed> failed, <n> in <s> s,
# ..., processor time <ms> ms a log-in, load <before> -> <after>", with etcd
# also "shown on the other node p50 <ms>, p99 <ms>" and the processor time
# split between the nodes (front server and service) and the etcd members.
# The processor time is the service's alone, clients not counted: on a
# machine shared with other work it tells more than the rate, which follows
# the share of the processors the service gets. RODIX_* variables pass on to run.sh;
# RODIX_BENCH_SERVICE names another service folder to measure instead.
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Socket::INET;
use POSIX qw(:sys_wait_h);
use Socket qw(AF_INET SOCK_STREAM inet_aton pack_sockaddr_in);
use Time::HiRes qw(sleep time);

my $seconds  = shift // 10;
my $clients  = shift // 8;
my $stations = shift // 1000;
my $here     = ($0 =~ m{^(.*)/[^/]*$}) ? $1 : '.';
# RODIX_BENCH_SERVICE: another service folder to measure, an older one say.
my $run      = ($ENV{RODIX_BENCH_SERVICE} // "$here/../rodix-service") . '/run.sh';

sub load { open my $f, '<', '/proc/loadavg' or return '?'; my @l = split ' ', <$f>; "@l[0..2]" }

sub free_port {
    my $s = IO::Socket::INET->new(LocalAddr => '127.0.0.1', LocalPort => 0, Proto => 'tcp', Listen => 1)
        or die "no free port: $!";
    my $port = $s->sockport;
    close $s;
    return $port;
}

my $etcd = $ENV{RODIX_BENCH_ETCD};
my (@members, @services);
END {
    local $?;
    for my $pid (@services) { kill 'TERM', -$pid; waitpid($pid, 0) }
    for my $pid (@members) { kill 'KILL', $pid; waitpid($pid, 0) }
}

# A three-member etcd cluster; returns its client URLs.
sub start_etcd {
    my $dir = tempdir(CLEANUP => 1);
    my @names = qw(m1 m2 m3);
    my %ports = map { $_ => [free_port(), free_port()] } @names;
    my $cluster = join(',', map { "$_=http://127.0.0.1:$ports{$_}[1]" } @names);
    my $token = "bench-$$";
    for my $name (@names) {
        my ($client, $peer) = @{ $ports{$name} };
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            open STDOUT, '>', "$dir/$name.log";
            open STDERR, '>&', \*STDOUT;
            exec 'etcd', '--name', $name, '--data-dir', "$dir/$name", '--log-level', 'error',
                '--listen-client-urls', "http://127.0.0.1:$client", '--advertise-client-urls', "http://127.0.0.1:$client",
                '--listen-peer-urls', "http://127.0.0.1:$peer", '--initial-advertise-peer-urls', "http://127.0.0.1:$peer",
                '--initial-cluster', $cluster, '--initial-cluster-state', 'new', '--initial-cluster-token', $token
                or POSIX::_exit(127);
        }
        push @members, $pid;
    }
    my $deadline = time + 20;
    for my $name (@names) {
        until (IO::Socket::INET->new(PeerAddr => "127.0.0.1:$ports{$name}[0]", Timeout => 1)) {
            die "etcd does not start\n" if time > $deadline;
            sleep 0.1;
        }
    }
    return join(',', map { "http://127.0.0.1:$ports{$_}[0]" } @names);
}

# A service on a free port; returns the port once it answers a list.
sub start_service {
    my $port = free_port();
    my $data = tempdir(CLEANUP => 1);
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        setpgrp(0, 0);
        open STDOUT, '>', "$data/run.out";
        open STDERR, '>&', \*STDOUT;
        exec 'sh', $run, $port, "$data/d" or POSIX::_exit(127);
    }
    push @services, $pid;
    my $deadline = time + 30;
    until (list($port) =~ m{^HTTP/1\.[01] 200 }) {
        die "the service does not start\n" if time > $deadline || waitpid($pid, WNOHANG) == $pid;
        sleep 0.1;
    }
    return $port;
}

sub exchange {
    my ($port, $target, $from) = @_;
    socket(my $s, AF_INET, SOCK_STREAM, 0) or return '';
    bind($s, pack_sockaddr_in(0, inet_aton($from // '127.0.0.1'))) or return '';
    connect($s, pack_sockaddr_in($port, inet_aton('127.0.0.1'))) or return '';
    syswrite($s, "GET $target HTTP/1.0\nREFERER: 80\nHost: 127.0.0.1\n\n");
    my $reply = '';
    while (sysread($s, $reply, 65536, length $reply)) { }
    close $s;
    return $reply;
}
sub list { exchange($_[0], '/cgi-bin/rodix.pl?list', $_[1]) }

$ENV{RODIX_ETCD} = start_etcd() if $etcd;
my @ports = $etcd ? (start_service(), start_service()) : (start_service());

# Four stations to a /24, as the default share of a /24 (64) allows.
sub address { my $i = shift; sprintf '127.2.%d.%d', $i % 250, 1 + int($i / 250) }

# One log-in of station i, as the client sends it, through node $port; true
# when the reply lists the station at its own address.
sub login {
    my ($i, $port) = @_;
    my $addr = address($i);
    my $call = "B$i";
    my $reply = exchange($port // $ports[$i % @ports], "/cgi-bin/rodix.pl?call=$call&text=bench%20station%20$i", $addr);
    return index($reply, "#$call;$addr;") >= 0 && $reply =~ m{^HTTP/1\.[01] 200 };
}

# Fill the register.
my $bad = 0;
for my $i (0 .. $stations - 1) { next if login($i); $bad++; warn "station $i: $!\n" if $bad < 4 }
die "$bad of $stations stations did not register\n" if $bad;

# Processor time of the service's processes (every process of each run.sh
# group) and of the etcd members, in seconds: divided by the log-ins, a
# figure that other work on the machine changes far less than the rate.
sub cpu_seconds {
    my (%group, %member);
    @group{@services} = ();
    @member{@members} = ();
    my ($nodes, $etcd_cpu) = (0, 0);
    for my $stat (glob '/proc/[0-9]*/stat') {
        open(my $f, '<', $stat) or next;
        my ($pid, $rest) = (<$f> // '') =~ /^(\d+) \(.*\) (.*)$/ or next;
        my @f = split ' ', $rest;
        my $ticks = $f[11] + $f[12];
        if (exists $member{$pid}) { $etcd_cpu += $ticks }
        elsif (exists $group{$f[2]}) { $nodes += $ticks }
    }
    my $hz = POSIX::sysconf(POSIX::_SC_CLK_TCK()) || 100;
    return ($nodes / $hz, $etcd_cpu / $hz);
}

my $before = load();
my @cpu_before = cpu_seconds();
my $start = time;
my $stop = $start + $seconds;
pipe(my $rd, my $wr) or die;
my @kids;
for my $c (0 .. $clients - 1) {
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        close $rd;
        my ($ok, $failed) = (0, 0);
        my $n = 0;
        while (time < $stop) {
            # Each client takes its own share of the stations in turn.
            my $i = ($c + $clients * $n++) % $stations;
            login($i) ? $ok++ : $failed++;
        }
        print $wr "$ok $failed\n";
        close $wr;
        POSIX::_exit(0);
    }
    push @kids, $pid;
}
# The prober: a station of its own logs in through one node, and the other
# node's list is read until it shows the new information.
my $prober;
if (@ports == 2) {
    $prober = fork // die "fork: $!";
    if ($prober == 0) {
        close $rd;
        my @took;
        my $k = 0;
        while (time < $stop - 1) {
            my $text = 'probe' . $k++;
            exchange($ports[0], "/cgi-bin/rodix.pl?call=PROBE&text=$text", '127.3.0.1') =~ /#PROBE;/ or next;
            my $t0 = time;
            # From ever new addresses, as the rate limit is per address.
            my $n = 0;
            sleep 0.005 until index(list($ports[1], sprintf('127.4.%d.%d', $k % 250, 1 + $n++ % 250)), "PROBE;$text;") >= 0
                || time - $t0 > 5;
            push @took, time - $t0;
            sleep 0.05;
        }
        print $wr "probe @took\n";
        close $wr;
        POSIX::_exit(0);
    }
}
close $wr;
my ($ok, $failed) = (0, 0);
my @took;
while (my $line = <$rd>) {
    if ($line =~ s/^probe\s*//) { push @took, split ' ', $line; next }
    my ($o, $f) = split ' ', $line; $ok += $o; $failed += $f;
}
waitpid($_, 0) for @kids, ($prober // ());
my $took = time - $start;
my @cpu = cpu_seconds();
my ($node_ms, $etcd_ms) = map { $ok ? 1000 * ($cpu[$_] - $cpu_before[$_]) / $ok : 0 } 0, 1;
my $shown = '';
if (@took) {
    my @t = sort { $a <=> $b } @took;
    $shown = sprintf(', shown on the other node p50 %.0f ms, p99 %.0f ms (%d probes)',
                     1000 * $t[int(0.5 * $#t)], 1000 * $t[int(0.99 * $#t)], scalar @t);
}
printf "%.0f registrations/s, %d failed, %d in %.1f s, %d clients, %d stations%s%s, processor time %.2f ms a log-in%s, load %s -> %s\n",
    $ok / $took, $failed, $ok, $took, $clients, $stations, ($etcd ? ', two nodes on a three-member etcd' : ''),
    $shown, $node_ms + $etcd_ms, ($etcd ? sprintf(' (%.2f the nodes, %.2f etcd)', $node_ms, $etcd_ms) : ''), $before, load();
