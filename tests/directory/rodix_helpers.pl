# What the directory's tests share: starting run.sh on free loopback ports,
# the client's exchanges, and reading replies as the program does. Loaded
# with "do" by each test, which sets $service_dir, $probe and %servers.
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Socket::IP;
use POSIX qw(:sys_wait_h);
use Time::HiRes qw(sleep time);
our ($service_dir, $probe, %servers);


sub free_port {
    my $s = IO::Socket::IP->new(LocalHost => '127.0.0.1', LocalPort => 0, Proto => 'tcp', Listen => 1)
        or die "no free port: $!";
    my $port = $s->sockport;
    close $s;
    return $port;
}

# Starts run.sh in its own process group on $port with $data; returns its
# pid once the service answers a list request, or nothing.
sub launch {
    my ($port, $data, %env) = @_;
    my $pid = fork // die "fork: $!";
    if ($pid == 0) {
        setpgrp(0, 0);
        # As a terminal or systemd starts it, even when this test runs
        # in a background job that ignores INT.
        $SIG{INT} = 'DEFAULT';
        $ENV{$_} = $env{$_} for keys %env;
        open STDOUT, '>>', "$data/run.out";
        open STDERR, '>&', \*STDOUT;
        exec 'sh', "$service_dir/run.sh", $port, $data or POSIX::_exit(127);
    }
    my $deadline = time + 15;
    while (time < $deadline) {
        last if waitpid($pid, WNOHANG) == $pid;
        my $r = eval { list($port) } // '';
        if ($r =~ /^HTTP/) {
            $servers{$port} = [$pid, $data];
            return $pid;
        }
        sleep 0.1;
    }
    kill 'TERM', -$pid;
    waitpid($pid, 0);
    return;
}

# Starts a service on a free port; returns the port.
sub start_service {
    my (%env) = @_;
    for my $attempt (1 .. 5) {
        my $port = free_port();
        return $port if launch($port, tempdir(CLEANUP => 1), %env);
        diag("service did not start on port $port (attempt $attempt)");
    }
    die "the service does not start\n";
}

END {
    local $?;
    for my $s (values %servers) {
        kill 'TERM', -$s->[0];
        waitpid($s->[0], 0);
    }
}

# One exchange as the client makes it, request lines ended by LF alone, from
# the loopback address $from; the reply, empty when the connection was
# closed without one.
sub send_raw {
    my ($port, $bytes, $from, $host) = @_;
    my $s = IO::Socket::IP->new(PeerHost => $host // '127.0.0.1', PeerPort => $port,
                                LocalHost => $from // '127.0.0.1', Timeout => 10)
        or die "connect: $!";
    binmode $s;
    print $s $bytes;
    local $/;
    my $reply = <$s>;
    close $s;
    return $reply // '';
}
sub exchange {
    my ($port, $target, $referer, $from) = @_;
    return send_raw($port, "GET $target HTTP/1.0\nREFERER: " . ($referer // 80) . "\nHost: localhost\n\n", $from);
}

sub login  { my ($p, $call, $text, $from) = @_; (my $t = $text) =~ s/ /%20/g; exchange($p, "/cgi-bin/rodix.pl?call=$call&text=$t", 80, $from) }
sub logout { my ($p, $call, $from) = @_; exchange($p, "/cgi-bin/rodix.pl?call=$call&text=logout", 'off', $from) }
sub list   { exchange($_[0], '/cgi-bin/rodix.pl?list') }

# How the program's directory core reads a reply: "failure" or "list N".
sub client_reads {
    my ($reply) = @_;
    my $file = File::Temp->new;
    binmode $file;
    print $file $reply;
    close $file;
    my $out = `'$probe' < '$file'`;
    chomp $out;
    return $out;
}

sub split_reply {
    my ($reply) = @_;
    my ($head, $body) = split /\r\n\r\n/, $reply, 2;
    return ($head // '', $body // '');
}

# Station format: the stations as call => [address, info], and their
# callsigns in order; the header and the text between records must hold no
# "#".
sub ordered {
    my ($reply) = @_;
    my ($head, $body) = split_reply($reply);
    die "header holds #\n" if $head =~ /#/;
    my %s;
    my @order;
    while ($body =~ /#([^;]*);([^;]*);([^;]*);([^#]*)/g) {
        $s{$1} = [$2, $3];
        push @order, $1;
    }
    return (\%s, \@order);
}
sub stations { (ordered($_[0]))[0] }

# List format: a count line, then call ";" info ";" lines.
sub listed {
    my ($reply) = @_;
    my ($head, $body) = split_reply($reply);
    my @lines = split /\n/, $body;
    my $count = shift @lines;
    my %s = map { /^([^;]*);([^;]*);$/ ? ($1 => $2) : ('?bad line?' => $_) } @lines;
    my @order = map { /^([^;]*);/ ? $1 : '' } @lines;
    return ($count, \%s, \@order);
}

# Runs $n jobs in $procs forked processes; each job returns true on success.
# Returns the numbers of the jobs that succeeded.
sub in_parallel {
    my ($procs, $n, $job) = @_;
    my @kids;
    for my $k (0 .. $procs - 1) {
        pipe(my $rd, my $wr) or die;
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            close $rd;
            for (my $i = $k; $i < $n; $i += $procs) {
                print $wr "$i\n" if eval { $job->($i) };
            }
            close $wr;
            POSIX::_exit(0);
        }
        close $wr;
        push @kids, [$pid, $rd];
    }
    my @ok;
    for my $kid (@kids) {
        my $rd = $kid->[1];
        while (<$rd>) { chomp; push @ok, $_ }
        waitpid($kid->[0], 0);
    }
    return sort { $a <=> $b } @ok;
}

$SIG{PIPE} = 'IGNORE';

# Whether the peer has closed (or reset) a non-blocking socket.
sub closed {
    my ($s) = @_;
    my $buf;
    my $n = sysread($s, $buf, 100);
    return defined $n ? $n == 0 : !$!{EAGAIN};
}

# The live processes of a process group as pid => [parent pid, command line].
sub group_processes {
    my ($pgid) = @_;
    my %procs;
    for my $dir (glob '/proc/[0-9]*') {
        open my $st, '<', "$dir/stat" or next;
        my @f = split ' ', (<$st> // '') =~ s/^.*\) //r;
        next unless @f > 2 && $f[2] == $pgid && $f[0] ne 'Z';
        open my $cmd, '<', "$dir/cmdline" or next;
        $procs{$dir =~ s{.*/}{}r} = [$f[1], <$cmd> // ''];
    }
    return %procs;
}

1;
