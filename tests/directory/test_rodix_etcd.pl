#!/usr/bin/perl
# The directory as several servers sharing one register: a three-member etcd
# cluster on free loopback ports and service nodes started by run.sh with
# RODIX_ETCD. A log-in through one node is listed by the other within a
# second, a callsign cannot be taken through the other node, a member killed
# during a burst of log-ins loses none that was answered, and a cluster
# without a majority makes every node close without a reply, never send an
# empty or partial list.
#   test_rodix_etcd.pl SERVICE_DIR PROBE
use strict;
use warnings;
use File::Temp qw(tempdir);
use HTTP::Tiny;
use POSIX qw(:sys_wait_h);
use Test::More;
use Time::HiRes qw(sleep time);

our ($service_dir, $probe) = @ARGV;
die "usage: $0 SERVICE_DIR PROBE\n" unless $probe;
my $here = __FILE__ =~ m{^(.*)/[^/]*$} ? $1 : '.';
for my $tool (qw(nginx etcd)) {
    unless (grep { -x "$_/$tool" } split(/:/, $ENV{PATH}), '/usr/sbin', '/usr/bin') {
        print "1..0 # SKIP $tool is not installed (scripts/setup.sh installs it)\n";
        exit 77;
    }
}
for my $module (qw(FCGI)) {
    unless (eval "require $module; 1") {
        print "1..0 # SKIP Perl module $module is missing (scripts/setup.sh installs it)\n";
        exit 77;
    }
}
our %servers;
do "$here/rodix_helpers.pl" or die "rodix_helpers.pl: " . ($@ || $!);

# The members: name => [client port, pid].
my %members;
END { local $?; for my $m (values %members) { kill 'KILL', $m->[1]; waitpid($m->[1], 0) } }

sub start_cluster {
    # Members write their log to memory where they can: what is tested is
    # the service, not the disk's flushes.
    my $dir = tempdir(CLEANUP => 1, (-d '/dev/shm' && -w _ ? (DIR => '/dev/shm') : ()));
    my %ports = map { $_ => [free_port(), free_port()] } qw(m1 m2 m3);
    my $token = "telvoria-$$";
    my $cluster = join(',', map { "$_=http://127.0.0.1:$ports{$_}[1]" } sort keys %ports);
    for my $name (sort keys %ports) {
        my ($client, $peer) = @{ $ports{$name} };
        my $pid = fork // die "fork: $!";
        if ($pid == 0) {
            open STDOUT, '>', "$dir/$name.log";
            open STDERR, '>&', \*STDOUT;
            exec 'etcd', '--name', $name, '--data-dir', "$dir/$name",
                '--listen-client-urls', "http://127.0.0.1:$client", '--advertise-client-urls', "http://127.0.0.1:$client",
                '--listen-peer-urls', "http://127.0.0.1:$peer", '--initial-advertise-peer-urls', "http://127.0.0.1:$peer",
                '--initial-cluster', $cluster, '--initial-cluster-state', 'new', '--initial-cluster-token', $token,
                '--log-level', 'error' or POSIX::_exit(127);
        }
        $members{$name} = [$client, $pid];
    }
    my $http = HTTP::Tiny->new(timeout => 2);
    my $deadline = time + 20;
    for my $m (values %members) {
        sleep 0.1 until ($http->get("http://127.0.0.1:$m->[0]/health")->{content} // '') =~ /"health":"true"/
            || time > $deadline;
    }
    if (time > $deadline) { system("cat $dir/*.log >&2"); die "etcd does not start\n" }
    return join(',', map { "http://127.0.0.1:$members{$_}[0]" } sort keys %members);
}

# The member that leads now.
sub leader {
    my $http = HTTP::Tiny->new(timeout => 2);
    for my $name (sort keys %members) {
        my $r = $http->post("http://127.0.0.1:$members{$name}[0]/v3/maintenance/status", { content => '{}' });
        next unless $r->{success};
        my ($id) = $r->{content} =~ /"member_id":"(\d+)"/;
        my ($leader) = $r->{content} =~ /"leader":"(\d+)"/;
        return $name if defined $id && defined $leader && $id eq $leader;
    }
    return (sort keys %members)[0];
}

sub kill_member {
    my ($name) = @_;
    my $m = delete $members{$name};
    kill 'KILL', $m->[1];
    waitpid($m->[1], 0);
}

my $urls = start_cluster();
my %open = (RODIX_ETCD => $urls, RODIX_RATE => 100000, RODIX_BURST => 100000, RODIX_CONNECTIONS => 100,
            RODIX_CALLS_PER_ADDRESS => 5000, RODIX_CALLS_PER_PREFIX => 5000, RODIX_CALLS_PER_BLOCK => 5000);
my @nodes = (start_service(%open), start_service(%open));

# Asks $port for its list until $test holds of it or $limit seconds pass;
# returns how long that took, or nothing.
sub seen_within {
    my ($port, $limit, $test) = @_;
    my $t0 = time;
    while (time - $t0 < $limit) {
        my ($count, $s) = listed(list($port));
        return time - $t0 if defined $count && $test->($s);
        sleep 0.02;
    }
    return;
}

subtest 'a log-in through one node is listed by the other within a second' => sub {
    my @took;
    for my $i (1 .. 10) {
        my ($via, $other) = $i % 2 ? @nodes : reverse @nodes;
        my $from = "127.0.21.$i";
        like(login($via, "SH$i", "shared $i", $from), qr/#SH$i;\Q$from\E;shared $i;/, "SH$i: its own reply lists it");
        my $took = seen_within($other, 2, sub { ($_[0]{"SH$i"} // '') eq "shared $i" });
        push @took, $took // 99;
    }
    my ($worst) = sort { $b <=> $a } @took;
    cmp_ok($worst, '<', 1.0, sprintf('listed by the other node within %.3f s at worst', $worst));
    # SH2 came through the second node; the first node's page shows it.
    my $page = send_raw($nodes[0], "GET /stations HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    like($page, qr{<td class="c">SH2</td><td>shared 2</td><td class="m">0</td>},
         'the other node\'s page shows it with its information and minutes');
    unlike($page, qr/127\.0\.21\./, 'and no address');
    like(logout($nodes[1], 'SH1', '127.0.21.1'), qr/^HTTP\/1\.[01] 200 /, 'a log-out through the other node');
    ok(defined seen_within($nodes[0], 1.0, sub { !exists $_[0]{SH1} }), 'is gone from the first within a second');
    my ($head) = split_reply(list($nodes[0]));
    like($head, qr/^Content-Length: \d+\r$/m, 'replies carry their length');
};

subtest 'a callsign held through one node is refused through the other' => sub {
    my ($bob, $eve) = ('127.0.22.1', '127.0.22.2');
    like(login($nodes[0], 'K2BOB', 'Bob', $bob), qr/#K2BOB;/, 'Bob registers through the first node');
    is(client_reads(login($nodes[1], 'K2BOB', 'Eve', $eve)), 'failure', 'Eve is refused through the second');
    is(client_reads(logout($nodes[1], 'K2BOB', $eve)), 'failure', 'and cannot log it out there');
    is(client_reads(login($nodes[1], 'k2bob', 'Eve', $eve)), 'failure', 'nor in small letters');
    # Two addresses after the same new callsign at once, one through each
    # node: exactly one gets it, and both nodes list that one.
    my @won = in_parallel(2, 40, sub {
        my $i = shift;
        my $from = '127.0.23.' . (1 + $i % 2);
        login($nodes[$i % 2], 'RACE' . int($i / 2), 'race', $from) =~ /#RACE\d+;\Q$from\E;/;
    });
    my %winners;
    $winners{int($_ / 2)}++ for @won;
    is(scalar(grep { $winners{$_} == 1 } 0 .. 19), 20, 'each raced callsign went to exactly one address');
    my %winner = map { ('RACE' . int($_ / 2)) => '127.0.23.' . (1 + $_ % 2) } @won;
    sleep 0.5;
    my ($st) = ordered(login($nodes[1], 'K2BOB2', 'x', $bob));
    is_deeply({ map { $_ => $st->{$_}[0] } grep { /^RACE/ } keys %$st }, \%winner, 'listed at the winners\' addresses');
};

# Two more nodes with the everyday share per address and short times.
my %few = (%open, RODIX_CALLS_PER_ADDRESS => 4, RODIX_EXPIRY_SECONDS => 4, RODIX_HOLD_SECONDS => 2);
my @few = (start_service(%few), start_service(%few));

subtest 'an address gets its share and no more through both nodes' => sub {
    my @ok = in_parallel(4, 24, sub {
        my $i = shift;
        client_reads(login($few[$i % 2], "SHARE$i", 'x', '127.0.24.1')) =~ /^list/;
    });
    is(scalar @ok, 4, 'four callsigns from one address, however the log-ins were spread');
    ok(defined seen_within($few[1], 1, sub { 4 == grep { /^SHARE/ } keys %{ $_[0] } }), 'and four listed');
};

# The leases: a callsign whose holder stopped is free after the hold time
# (2 s here, and a second more at most, and etcd's delay in ending a lease),
# through either node, and a station not seen for the expiry time (4 s and a
# second) leaves every list.
subtest 'holds and registrations end with their leases' => sub {
    my ($bob, $eve) = ('127.0.31.1', '127.0.31.2');
    like(login($few[0], 'LEASE', 'Bob', $bob), qr/#LEASE;/, 'Bob registers');
    is(client_reads(login($few[1], 'LEASE', 'Eve', $eve)), 'failure', 'held against Eve');
    my $t0 = time;
    sleep 0.25 until login($few[1], 'LEASE', 'Eve', $eve) =~ /#LEASE;\Q$eve\E;/ || time - $t0 > 8;
    my $took = time - $t0;
    # etcd ends leases on its leader's round every half second, later under load.
    ok($took > 1.5 && $took < 7, sprintf('Eve gets it once the hold has lapsed, after %.1f s', $took));
    ok(defined seen_within($few[0], 1, sub { ($_[0]{LEASE} // '') eq 'Eve' }), 'listed as hers by the other node');
    my $gone = seen_within($few[0], 10, sub { !exists $_[0]{LEASE} });
    ok(defined $gone && $gone > 2.5, sprintf('gone from the lists %.1f s after her log-in', $gone // -1));
    # A repeat moves the station onto a newer lease: it stays the whole
    # expiry time (4 s) from the repeat, not from the first log-in, and
    # goes soon after (the leases are shared per slice of a second).
    like(login($few[0], 'AGAIN', 'first', $bob), qr/#AGAIN;/, 'a station logs in');
    sleep 2.5;
    my $sent = time;
    like(login($few[1], 'AGAIN', 'first', $bob), qr/#AGAIN;/, 'and again 2.5 s later, through the other node');
    my $left = seen_within($few[0], 12, sub { !exists $_[0]{AGAIN} });
    my $kept = time - $sent;
    ok(defined $left, sprintf('it leaves the list %.1f s after the repeat', $kept));
    cmp_ok($kept, '>', 3.9, 'no sooner than the expiry time after the repeat');
    cmp_ok($kept, '<', 10, 'and not much later');
};

sub kb_address { my ($i) = @_; sprintf('127.%d.%d.1', 30 + $i % 100, int($i / 100)) }

subtest 'a member killed during a burst loses no answered log-in' => sub {
    my $victim = leader();
    my $killer = fork // die;
    if ($killer == 0) { sleep 0.8; kill 'KILL', $members{$victim}[1]; POSIX::_exit(0) }
    my @ok = in_parallel(6, 900, sub {
        my $i = shift;
        login($nodes[$i % 2], "KB$i", 'burst', kb_address($i)) =~ /#KB$i;/;
    });
    waitpid($killer, 0);
    kill_member($victim);
    # While a new leader is elected the nodes cannot show their lists are
    # current, and close without a reply; they answer again once it is.
    cmp_ok(scalar @ok, '>', 20, scalar(@ok) . " of 900 log-ins answered while the leader ($victim) was killed");
    for my $n (0, 1) {
        my $node = $nodes[$n];
        my $t0 = time;
        sleep 0.1 until login($node, "KBACK$n", 'back', '127.0.29.1') =~ /#KBACK$n;/ || time - $t0 > 5;
        cmp_ok(time - $t0, '<', 5, sprintf("node $node answers log-ins %.1f s after the burst", time - $t0))
            or diag(`tail -3 $servers{$node}[1]/run.out`);
    }
    # The register holds fewer stations than a list's rows here, so every
    # one answered must be in both nodes' lists.
    for my $node (@nodes) {
        my @missing = @ok;
        seen_within($node, 5, sub { my ($s) = @_; @missing = grep { !exists $s->{"KB$_"} } @ok; !@missing });
        is(scalar @missing, 0, "node $node answers, listing every answered log-in");
    }
};

subtest 'the lists are shared fairly between blocks' => sub {
    # One client: new registrations in one prefix go one at a time anyway.
    my @ok = in_parallel(1, 1100, sub {
        my $i = shift;
        login($nodes[$i % 2], "FL$i", 'flood', '127.0.25.' . (1 + $i % 200)) =~ /#FL$i;/;
    });
    cmp_ok(scalar @ok, '>', 1000, 'one /24 registered ' . scalar(@ok) . ' stations, more than a list holds');
    like(login($nodes[0], 'NEWC', 'newcomer', '127.0.26.1'), qr/#NEWC;/, 'a newcomer from elsewhere');
    ok(defined seen_within($nodes[1], 1, sub { exists $_[0]{NEWC} && exists $_[0]{K2BOB} }),
       'is listed by the other node beside the flood, with the established stations');
    my ($count) = listed(list($nodes[1]));
    is($count, '1000;', 'in a list of 1,000 rows');
};

subtest 'without a majority no node answers with a list' => sub {
    my ($count) = listed(list($nodes[0]));
    is($count, '1000;', 'answered before');
    kill_member((sort keys %members)[0]);
    my $t0 = time;
    my (@bad, $last);
    while (time - $t0 < 4) {
        for my $node (@nodes) {
            my $r = list($node);
            my ($n, $s) = listed($r);
            push @bad, $r if $r ne '' && ($n // '') ne '1000;';
            $last = $r;
        }
    }
    is(scalar @bad, 0, 'never an empty or partial list');
    is($last, '', 'the list closes without a reply');
    is(login($nodes[1], 'NOMAJ', 'x', '127.0.28.1'), '', 'so does a log-in');
    is(client_reads(list($nodes[0])), 'failure', 'which the program reads as a failure');
};

done_testing();
