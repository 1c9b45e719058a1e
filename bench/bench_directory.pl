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
#   bench_directory.pl [SECONDS] [CLIENTS] [STATIONS]    (default 10 8 1000)
# Prints one line: "<per second> registrations/s, <failed> failed, <n> in <s> s,
# load <before> -> <after>". RODIX_* variables pass on to run.sh;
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

my $port = free_port();
my $data = tempdir(CLEANUP => 1);
my $service = fork // die "fork: $!";
if ($service == 0) {
    setpgrp(0, 0);
    open STDOUT, '>', "$data/run.out";
    open STDERR, '>&', \*STDOUT;
    exec 'sh', $run, $port, "$data/d" or POSIX::_exit(127);
}
END { if ($service) { kill 'TERM', -$service; waitpid($service, 0) } }
my $deadline = time + 20;
until (IO::Socket::INET->new(PeerAddr => "127.0.0.1:$port", Timeout => 1)) {
    die "the service does not start\n" if time > $deadline || waitpid($service, WNOHANG) == $service;
    sleep 0.1;
}

sub address { my $i = shift; sprintf '127.2.%d.%d', 1 + int($i / 200), 1 + $i % 200 }
my $server = pack_sockaddr_in($port, inet_aton('127.0.0.1'));

# One log-in of station i, as the client sends it; true when the reply lists
# the station at its own address.
sub login {
    my ($i) = @_;
    my $addr = address($i);
    socket(my $s, AF_INET, SOCK_STREAM, 0) or return 0;
    bind($s, pack_sockaddr_in(0, inet_aton($addr))) or return 0;
    connect($s, $server) or return 0;
    my $call = "B$i";
    syswrite($s, "GET /cgi-bin/rodix.pl?call=$call&text=bench%20station%20$i HTTP/1.0\nREFERER: 80\nHost: 127.0.0.1\n\n");
    my $reply = '';
    while (sysread($s, $reply, 65536, length $reply)) { }
    close $s;
    return index($reply, "#$call;$addr;") >= 0 && $reply =~ m{^HTTP/1\.[01] 200 };
}

# Fill the register.
my $bad = 0;
for my $i (0 .. $stations - 1) { next if login($i); $bad++; warn "station $i: $!\n" if $bad < 4 }
die "$bad of $stations stations did not register\n" if $bad;

my $before = load();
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
close $wr;
my ($ok, $failed) = (0, 0);
while (my $line = <$rd>) { my ($o, $f) = split ' ', $line; $ok += $o; $failed += $f }
waitpid($_, 0) for @kids;
my $took = time - $start;
printf "%.0f registrations/s, %d failed, %d in %.1f s, %d clients, %d stations, load %s -> %s\n",
    $ok / $took, $failed, $ok, $took, $clients, $stations, $before, load();
