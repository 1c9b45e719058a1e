#!/usr/bin/perl
# The station directory as run.sh starts it (nginx in front of the FastCGI
# service) on free loopback ports: registration, log-out, expiry, ownership
# of callsigns, floods, idle and trickling connections, failures, and a kill
# in the middle of a burst. Every answer that is not a list must read as a
# failure to the program's own directory core (PROBE).
#   test_rodix_service.pl SERVICE_DIR PROBE
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Socket::IP;
use IO::Socket::UNIX;
use POSIX qw(:sys_wait_h);
use Test::More;
use Time::HiRes qw(sleep time);

our ($service_dir, $probe) = @ARGV;
my $here = __FILE__ =~ m{^(.*)/[^/]*$} ? $1 : '.';
die "usage: $0 SERVICE_DIR PROBE\n" unless $probe;
for my $tool (qw(nginx)) {
    unless (grep { -x "$_/$tool" } split(/:/, $ENV{PATH}), '/usr/sbin', '/sbin') {
        print "1..0 # SKIP $tool is not installed (scripts/setup.sh installs it)\n";
        exit 77;
    }
}
for my $module (qw(FCGI DBD::SQLite)) {
    unless (eval "require $module; 1") {
        print "1..0 # SKIP Perl module $module is missing (scripts/setup.sh installs it)\n";
        exit 77;
    }
}

our %servers; # port => [pid, data folder]
do "$here/rodix_helpers.pl" or die "rodix_helpers.pl: " . ($@ || $!);

# The first service takes any number of requests, so the many small checks
# below never meet the rate limit, which has a subtest of its own.
my $port = start_service(RODIX_RATE => 10000, RODIX_BURST => 10000);

subtest 'registration and re-registration' => sub {
    my $r = login($port, 'QZB', 'On air now');
    like($r, qr{^HTTP/1\.[01] 200 }, 'answered');
    is(client_reads($r), 'list 1', 'the client reads one station');
    is_deeply(stations($r), { QZB => ['127.0.0.1', 'On air now'] }, 'address taken from the connection');
    $r = login($port, 'QZC', 'Second station', '127.0.0.2');
    is_deeply(stations($r), { QZB => ['127.0.0.1', 'On air now'], QZC => ['127.0.0.2', 'Second station'] });
    $r = login($port, 'QZB', 'Changed');
    my $s = stations($r);
    is($s->{QZB}[1], 'Changed', 'a second log-in replaces the information');
    is(() = $r =~ /#QZB;/g, 1, 'and lists the station once');
};

subtest 'list without addresses' => sub {
    my $r = list($port);
    like($r, qr{\r\n\r\n2;\n}, 'header end, then the count line');
    my ($count, $s) = listed($r);
    is($count, '2;');
    is_deeply($s, { QZB => 'Changed', QZC => 'Second station' });
    unlike($r, qr/127\.0\.0\./, 'no address');
};

subtest 'fields keep to the grammar' => sub {
    my $r = login($port, 'QZD', 'a&b #5 100% x;y', '127.0.0.3');
    is(stations($r)->{QZD}[1], 'a&b #5 100% x,y', '& # % kept, ; replaced');
    $r = login($port, 'QZE', "tab%09and%0Dreturn", '127.0.0.3');
    is(stations($r)->{QZE}[1], 'tabandreturn', 'control characters dropped');
    # Far more than the client's 99 characters (which it sends as at most
    # 297 bytes) is cut, not refused.
    $r = login($port, 'ABCDEFGHIJKLMNOP', 'x' x 2000, '127.0.0.3');
    my $s = stations($r);
    ok(exists $s->{ABCDEFGHI}, 'callsign cut to 9');
    is(length $s->{ABCDEFGHI}[1], 99, 'information cut to 99');
    $r = login($port, 'GRUSS', "caf\xe9", '127.0.0.3');
    is(stations($r)->{GRUSS}[1], "caf\xe9", '8-bit information passes unchanged');
    logout($port, $_, '127.0.0.3') for 'QZD', 'QZE', 'ABCDEFGHI', 'GRUSS';
};

subtest 'log-out' => sub {
    my $r = logout($port, 'QZB');
    like($r, qr{^HTTP/1\.[01] 200 });
    is_deeply(stations($r), { QZC => ['127.0.0.2', 'Second station'] }, 'the rest is listed');
    my ($count, $s) = listed(list($port));
    is($count, '1;');
    ok(!exists $s->{QZB}, 'gone from the list');
    $r = logout($port, 'QZB');
    is_deeply(stations($r), { QZC => ['127.0.0.2', 'Second station'] }, 'a second log-out is harmless');
};

subtest 'also on IPv6' => sub {
    my $v6 = '';
    if (open(my $f, '<', '/proc/net/if_inet6')) { local $/; $v6 = <$f> // '' }
    plan skip_all => 'no IPv6 loopback' unless $v6 =~ /^0{31}1 /m;
    my $s = IO::Socket::IP->new(PeerHost => '::1', PeerPort => $port, Timeout => 5);
    ok($s, 'listens on ::1') or return;
    print $s "GET /cgi-bin/rodix.pl?call=QV6&text=six HTTP/1.0\nREFERER: 80\nHost: localhost\n\n";
    local $/;
    my $r = <$s> // '';
    is(stations($r)->{QV6}[0], '::1', 'registered with its IPv6 address');
    send_raw($port, "GET /cgi-bin/rodix.pl?call=QV6&text=logout HTTP/1.0\n\n", '::1', '::1');
};

# Every way of asking wrongly, to the service or to the server in front,
# closes the connection without a reply, which reads as a directory
# failure, never as a list.
subtest 'failures read as failures' => sub {
    my @requests = (
        map({ "GET $_ HTTP/1.0\nREFERER: 80\nHost: localhost\n\n" }
            '/cgi-bin/rodix.pl',
            '/cgi-bin/rodix.pl?',
            '/cgi-bin/rodix.pl?junk',
            '/cgi-bin/rodix.pl?call=&text=x',
            '/cgi-bin/rodix.pl?call=%20&text=x',
            '/cgi-bin/rodix.pl?call=QZB',
            '/cgi-bin/rodix.pl?text=x&call=QZB',
            '/cgi-bin/rodix.pl?call=Q%00Z&text=x',
            '/cgi-bin/rodix.pl?call=Q%3BZ&text=x',
            "/cgi-bin/rodix.pl?call=QZB\x01&text=x",
            '/cgi-bin/rodix.pl?' . ('%' x 5000),
            '/cgi-bin/rodix.pl?list' . ('x' x 5000),
            '/cgi-bin/rodix.pl?call=QZL&text=' . ('y' x 9000),
            '/cgi-bin/nothing.pl',
            '/cgi-bin/../../../../etc/passwd',
            '/cgi-bin/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd',
            '/cgi-bin/rodix.pl/../../run.sh',
            '/rodix.sqlite',
            '/nginx.conf'),
        "GET /cgi-bin/rodix.pl?call=QZB&text=a raw space HTTP/1.0\n\n",
        "GARBAGE\n\n",
        "\x00\x01\x02\n\n",
        # The client sends GET without a body, nothing else.
        "POST /cgi-bin/rodix.pl?list HTTP/1.0\nContent-Length: 5000\n\n" . ('z' x 5000),
        "HEAD /cgi-bin/rodix.pl?list HTTP/1.0\n\n",
        "GET /cgi-bin/rodix.pl?list HTTP/1.0\nContent-Length: 3\n\nabc",
        "GET /cgi-bin/rodix.pl?list HTTP/1.1\nHost: x\nTransfer-Encoding: chunked\n\n0\r\n\r\n",
        # nginx's own failures: a header line too long (its 494), an
        # unknown Transfer-Encoding (501), an unknown version (505).
        "GET /cgi-bin/rodix.pl?list HTTP/1.0\n" . join('', map { "X-Filler-$_: " . ('f' x 1000) . "\n" } 1 .. 20) . "\n",
        "GET /cgi-bin/rodix.pl?list HTTP/1.0\nX-Filler: " . ('f' x 5000) . "\n\n",
        "GET /cgi-bin/rodix.pl?list HTTP/1.1\nHost: x\nTransfer-Encoding: gzip\n\n",
        "GET /cgi-bin/rodix.pl?list HTTP/9.9\n\n",
    );
    for my $req (@requests) {
        (my $name = substr($req, 0, 50)) =~ s/[^\x20-\x7e]/./g;
        my $r = send_raw($port, $req);
        is(client_reads($r), 'failure', "a failure: $name");
        is($r, '', 'closed without a reply');
    }
    my ($count, $s) = listed(list($port));
    is_deeply($s, { QZC => 'Second station' }, 'nothing was registered');
};

subtest 'concurrent log-ins lose nothing' => sub {
    my $n = 40;
    my @ok = in_parallel(8, $n, sub {
        my $i = shift;
        my $from = '127.0.1.' . ($i + 1);
        login($port, "C$i", "station $i", $from) =~ /^HTTP\/1\.[01] 200 .*#C$i;\Q$from\E;station $i;/s;
    });
    is(scalar @ok, $n, 'every log-in answered with itself listed');
    my ($count, $s) = listed(list($port));
    is($count, ($n + 1) . ';');
    is(scalar(grep { /^C\d+$/ } keys %$s), $n, 'all registered');
};

# A holder that keeps logging in keeps its callsign against every other
# address; once it has lapsed the callsign is free, to take over or to log
# out, and the new holder's address is the one listed. Lapsed callsigns
# still listed count against their address's share.
subtest 'a callsign belongs to its address' => sub {
    my $p = start_service(RODIX_HOLD_SECONDS => 2, RODIX_EXPIRY_SECONDS => 30, RODIX_CALLS_PER_ADDRESS => 4);
    my ($bob, $eve) = ('127.0.3.1', '127.0.3.2');
    like(login($p, 'K1BOB', 'Bob here', $bob), qr/#K1BOB;\Q$bob\E;Bob here;/, 'Bob registers');
    login($p, $_, 'also Bob', $bob) for 'K1ANN', 'K1CAT', 'K1DOG';
    for my $round (1 .. 3) {
        my $r = login($p, 'K1BOB', 'I am Bob', $eve);
        is(client_reads($r), 'failure', "round $round: a log-in from another address is refused as a failure");
        $r = logout($p, 'K1BOB', $eve);
        is(client_reads($r), 'failure', "round $round: so is a log-out from another address");
        # Bob's repeat keeps it his, longer than the hold time in all.
        $r = login($p, 'K1BOB', 'Bob here', $bob);
        is_deeply(stations($r)->{K1BOB}, [$bob, 'Bob here'], "round $round: still Bob's, at Bob's address");
        sleep 1.0;
    }
    # Bob stops; after the hold time (whole seconds) the callsign is free.
    sleep 2.5;
    is(client_reads(login($p, 'K1NEW', 'Bob again', $bob)), 'failure',
       "Bob's four lapsed callsigns, still listed, leave him no fifth");
    my $r = login($p, 'K1BOB', 'new owner', $eve);
    is_deeply(stations($r)->{K1BOB}, [$eve, 'new owner'], 'lapsed: the other address gets it');
    like(logout($p, 'K1ANN', $eve), qr/^HTTP\/1\.[01] 200 /, 'or logs it out');
    ok(!exists((listed(list($p)))[1]{K1ANN}), 'which takes it off the list');
    like(login($p, 'K1NEW', 'Bob again', $bob), qr/#K1NEW;/, 'two of them gone, Bob may register another');
    is(client_reads(login($p, 'K1BOB', 'Bob here', $bob)), 'failure', 'and now holds it against Bob');
    is(client_reads(logout($p, 'K1BOB', $bob)), 'failure', 'Bob cannot log it out');
    like(logout($p, 'K1BOB', $eve), qr/^HTTP\/1\.[01] 200 /, 'the holder can');
    my (undef, $s) = listed(list($p));
    ok(!exists $s->{K1BOB}, 'gone');
};

# A few addresses cannot fill the register: each holds a few callsigns, and
# their refused log-ins read as failures.
subtest 'few callsigns per address' => sub {
    my $p = start_service();
    login($p, "EST$_", "established $_", "127.0.4.$_") for 1 .. 3;
    my @ok = in_parallel(4, 4 * 20, sub {
        my $i = shift;
        my $from = '127.0.5.' . (1 + $i % 4);
        client_reads(login($p, "FL$i", 'flood', $from)) =~ /^list/;
    });
    is(scalar @ok, 16, 'four addresses got four callsigns each');
    my ($count, $s, $order) = listed(list($p));
    is($count, '19;');
    is_deeply([@$order[0 .. 2]], ['EST1', 'EST2', 'EST3'], 'the established stations come first');
};

# The loopback has one IPv6 address, so requests from others go straight to
# the HTTP server's socket with the PROXY line the port in front writes,
# naming the address they come from. Returns the reply.
sub via_proxy {
    my ($port, $address, $target) = @_;
    my $sock = "$servers{$port}[1]/http.sock";
    my $s = IO::Socket::UNIX->new(Peer => $sock) or die "connect $sock: $!";
    print $s "PROXY TCP6 $address ::1 40000 80\r\n"
        . "GET $target HTTP/1.0\nREFERER: 80\nHost: localhost\n\n";
    local $/;
    return <$s> // '';
}

# IPv6 registrants count per /64.
subtest 'IPv6 addresses count per /64' => sub {
    my $p = start_service();
    my $from6 = sub {
        my ($address, $call, $text) = @_;
        return via_proxy($p, $address, "/cgi-bin/rodix.pl?call=$call&text=$text");
    };
    my @ok = grep { $from6->("2001:db8:1:1::$_", "V$_", 'six') =~ /#V$_;/ } 1 .. 6;
    is_deeply(\@ok, [1 .. 4], 'four callsigns from one /64, whatever the addresses');
    is(client_reads($from6->('2001:db8:1:1::5', 'V5', 'six')), 'failure', 'the fifth is refused as a failure');
    like($from6->('2001:db8:1:2::1', 'V9', 'six'), qr/#V9;2001:db8:1:2::1;six;/, 'the next /64 is another network');
    like($from6->('2001:db8:1:1:abcd::7', 'V1', 'moved'), qr/#V1;2001:db8:1:1:abcd::7;moved;/,
         'a holder moving within its /64 keeps its callsign, at its new address');
    is(client_reads($from6->('2001:db8:1:3::1', 'V1', 'mine')), 'failure', 'another /64 cannot take it');
};

# With the per-address limits raised, a flood of 1,100 callsigns still
# leaves the established stations at the top of every reply, the replies
# stop at the 1,000 rows the client shows, and the sender of a log-in is
# always listed.
subtest 'a flood cannot push stations off the list' => sub {
    my $p = start_service(RODIX_CALLS_PER_ADDRESS => 5000, RODIX_CALLS_PER_PREFIX => 5000, RODIX_RATE => 100000, RODIX_BURST => 100000,
                          RODIX_CONNECTIONS => 100);
    login($p, "EST$_", "established $_", "127.0.4.$_") for 1 .. 3;
    sleep 1.1; # a later second of registration than any of the flood
    my @ok = in_parallel(4, 1100, sub {
        my $i = shift;
        login($p, "F$i", 'flood', '127.0.6.' . (1 + $i % 2)) =~ /#F$i;/;
    });
    is(scalar @ok, 1100, 'the flood registered');
    my ($count, $s, $order) = listed(list($p));
    is($count, '1000;', 'the list stops at 1,000');
    is(scalar @$order, 1000);
    is_deeply([@$order[0 .. 2]], ['EST1', 'EST2', 'EST3'], 'the established stations first');
    my ($st, $ord) = ordered(login($p, 'EST2', 'established 2', '127.0.4.2'));
    is_deeply([@$ord[0 .. 2]], ['EST1', 'EST2', 'EST3'], 'in station replies too');
    is(scalar @$ord, 1000);
    # Find a flood station beyond the first 1,000: it sees itself, last.
    my %shown = map { $_ => 1 } @$order;
    my ($late) = grep { !$shown{"F$_"} } 0 .. 1099;
    ok(defined $late, 'some station is beyond the rows shown');
    ($st, $ord) = ordered(login($p, "F$late", 'flood', '127.0.6.' . (1 + $late % 2)));
    is(scalar @$ord, 1000, 'its reply has 1,000 rows too');
    is($ord->[-1], "F$late", 'with itself in the last');
    is($st->{"F$late"}[0], '127.0.6.' . (1 + $late % 2), 'at the address the service saw');
    is(client_reads(login($p, "F$late", 'flood', '127.0.6.' . (1 + $late % 2))), 'list 1000', 'the client reads all of it');
    # The flood's /24 holds more than every row; a newcomer from elsewhere
    # is still in every reply, the flood's own included, and the
    # established stations stay.
    like(login($p, 'NEWBIE', 'just here', '127.0.20.1'), qr/#NEWBIE;/, 'a newcomer from another /24');
    (undef, $s, $order) = listed(list($p));
    ok(exists $s->{NEWBIE}, 'is listed beside the flood');
    is_deeply([@$order[0 .. 2]], ['EST1', 'EST2', 'EST3'], 'after the established stations');
    ($st) = ordered(login($p, 'F7', 'flood', '127.0.6.2'));
    ok(exists $st->{NEWBIE}, "and in the flood's own replies");
};

# Per IPv4 address, and per /64 for IPv6 whatever the addresses in it (the
# /64 here holds newline bytes, which a careless pattern would not match).
subtest 'requests per address are limited in rate' => sub {
    my $p = start_service(RODIX_RATE => 2, RODIX_BURST => 10);
    my $v6 = sub { via_proxy($p, $_[0], '/cgi-bin/rodix.pl?list') };
    for my $case (['one IPv4 address', sub { list_from($p, '127.0.7.1') }, sub { list_from($p, '127.0.7.2') }],
                  ['40 addresses of one IPv6 /64', sub { $v6->("2001:db8:a0a:a0a::$_[0]") },
                   sub { $v6->('2001:db8:a0a:a0b::1') }]) {
        my ($name, $ask, $other) = @$case;
        my @replies = map { $ask->($_) } 1 .. 40;
        my @refused = grep { $_ !~ /^HTTP\/1\.[01] 200 / } @replies;
        cmp_ok(scalar @refused, '>=', 20, "a burst of 40 from $name: " . scalar(@refused) . ' refused');
        is(client_reads($refused[0] // 'none'), 'failure', 'as failures');
        like($other->(), qr/^HTTP\/1\.[01] 200 /, 'another address is answered');
    }
};
sub list_from { exchange($_[0], '/cgi-bin/rodix.pl?list', 80, $_[1]) }

# Hundreds of idle connections from one address and trickling ones from a
# few more: each address keeps only a few open, the rest are closed at once,
# the trickled requests end at the whole-request time limit (one trickling
# a body sooner still), and another address is answered at once all the
# while.
subtest 'idle and trickling connections' => sub {
    my $p = start_service(RODIX_REQUEST_SECONDS => 2, RODIX_CONNECTIONS => 16);
    my @idle;
    for (1 .. 300) {
        my $s = IO::Socket::IP->new(PeerHost => '127.0.0.1', PeerPort => $p, LocalHost => '127.0.8.1', Timeout => 5)
            or last;
        $s->blocking(0);
        push @idle, $s;
    }
    is(scalar @idle, 300, '300 connections from one address');
    my @trickle;
    for my $i (1 .. 60) {
        my $s = IO::Socket::IP->new(PeerHost => '127.0.0.1', PeerPort => $p, LocalHost => '127.0.8.' . (2 + $i % 3),
                                    Timeout => 5) or last;
        $s->blocking(0);
        push @trickle, $s;
    }
    sleep 0.5;
    my $open = grep { !closed($_) } @idle;
    cmp_ok($open, '<=', 16, "only $open of them stay open");
    cmp_ok($open, '>=', 1, 'some do');
    my @trickling = grep { !closed($_) } @trickle;
    cmp_ok(scalar @trickling, '<=', 48, scalar(@trickling) . ' trickling connections from three addresses');

    my $body = IO::Socket::IP->new(PeerHost => '127.0.0.1', PeerPort => $p, LocalHost => '127.0.8.5', Timeout => 5)
        or die "connect: $!";
    $body->blocking(0);
    syswrite($body, "GET /cgi-bin/rodix.pl?list HTTP/1.0\nContent-Length: 100\n\n");

    my $t0 = time;
    my $slowest = 0;
    my ($closed_at, $body_closed_at);
    my $request = "GET /cgi-bin/rodix.pl?list HTTP/1.0\nREFERER: 80\nHost: localhost\n\n";
    my $sent = 0;
    # A byte every 0.2 s on every trickling connection, for 4 s (twice the
    # limit); meanwhile another address asks again and again.
    while (time - $t0 < 4) {
        syswrite($_, substr($request, $sent % 10, 1)) for @trickling;
        syswrite($body, 'b') unless defined $body_closed_at;
        $sent++;
        my $q0 = time;
        my $r = list_from($p, '127.0.8.9');
        my $took = time - $q0;
        $slowest = $took if $took > $slowest;
        like($r, qr/^HTTP\/1\.[01] 200 /, 'answered') or last;
        $closed_at = time - $t0 if !defined $closed_at && @trickling && closed($trickling[0]);
        $body_closed_at = time - $t0 if !defined $body_closed_at && closed($body);
        sleep 0.2;
    }
    cmp_ok($slowest, '<', 1.0, sprintf('the other address was answered within %.3f s at worst', $slowest));
    ok(defined $closed_at && $closed_at < 3.5,
       sprintf('a trickled request is cut off at the time limit (after %s s)', $closed_at // 'never'));
    ok(defined $body_closed_at && $body_closed_at < 2,
       sprintf('so is a trickled body, within the limit (after %s s)', $body_closed_at // 'never'));
    is(scalar(grep { !closed($_) } @idle), 0, 'the idle ones are closed by then as well');
    close $_ for @idle, @trickle, $body;
};

# kill -9 of every service process during a burst of log-ins, then of the
# restarted service's parent alone: the register is intact and holds every
# log-in that was answered, the service is started again within a few
# seconds, and workers go with their parent instead of lingering.
subtest 'kill -9 during a burst leaves an intact register, and the service back' => sub {
    my $p = start_service(RODIX_CALLS_PER_ADDRESS => 5000, RODIX_CALLS_PER_PREFIX => 5000, RODIX_RATE => 100000, RODIX_BURST => 100000,
                          RODIX_CONNECTIONS => 100);
    my ($pgid, $data) = @{ $servers{$p} };
    my $killer = fork // die;
    if ($killer == 0) {
        sleep 0.7;
        my %killed;
        for (1 .. 3) {
            my %svc = service_processes($pgid);
            kill 'KILL', keys %svc;
            @killed{keys %svc} = ();
            sleep 0.1;
        }
        # The new parent, once it has both its workers.
        my $deadline = time + 10;
        while (time < $deadline) {
            my %svc = service_processes($pgid);
            my ($parent) = grep { !exists $svc{$svc{$_}} && !exists $killed{$_} } keys %svc;
            if ($parent && 2 == grep { $svc{$_} == $parent } keys %svc) {
                kill 'KILL', $parent;
                last;
            }
            sleep 0.1;
        }
        POSIX::_exit(0);
    }
    my @ok = in_parallel(6, 3000, sub {
        my $i = shift;
        login($p, "K$i", "burst $i", '127.0.9.' . (1 + $i % 50)) =~ /#K$i;/;
    });
    waitpid($killer, 0);
    ok(@ok > 20 && @ok < 3000, scalar(@ok) . ' log-ins answered before the kill');
    my $t0 = time;
    sleep 0.2 until login($p, 'KBACK', 'back', '127.0.9.99') =~ /#KBACK;/ || time - $t0 > 5;
    my $took = time - $t0;
    cmp_ok($took, '<', 5, sprintf('log-ins are answered again %.1f s after the last kill', $took));
    is(scalar(keys %{{ service_processes($pgid) }}), 3, 'a parent and its two workers, none left over');
    require DBI;
    my $dbh = DBI->connect("dbi:SQLite:dbname=$data/rodix.sqlite", '', '', { RaiseError => 1 });
    is($dbh->selectrow_array('PRAGMA integrity_check'), 'ok', 'integrity check');
    my %have = map { $_->[0] => 1 } @{ $dbh->selectall_arrayref('SELECT call FROM register') };
    my @lost = grep { !$have{"K$_"} } @ok;
    is(scalar @lost, 0, 'every answered log-in is in the register');
    $dbh->disconnect;
};

# The service's processes as pid => parent pid.
sub service_processes {
    my %procs = group_processes(@_);
    return map { $_ => $procs{$_}[0] } grep { $procs{$_}[1] =~ /rodix\.pl\0--serve/ } keys %procs;
}

# A signal to run.sh, or nginx ending by itself, ends run.sh at once with
# the right status, and nothing it started is left running.
subtest 'run.sh stops with everything it started' => sub {
    for my $case (['TERM to run.sh', 'TERM', 'run.sh', 0],
                  ['INT to run.sh', 'INT', 'run.sh', 0],
                  ['nginx ending by itself', 'TERM', 'nginx', 1]) {
        my ($name, $signal, $whom, $status) = @$case;
        my $p = start_service();
        my ($pid) = @{ delete $servers{$p} };
        my %procs = group_processes($pid);
        my ($nginx) = grep { $procs{$_}[1] =~ /^nginx: master/ } keys %procs;
        kill $signal, $whom eq 'nginx' ? $nginx : $pid;
        my $t0 = time;
        sleep 0.05 until waitpid($pid, WNOHANG) == $pid || time - $t0 > 5;
        my $code = $? >> 8;
        sleep 0.05 while %{{ group_processes($pid) }} && time - $t0 < 5;
        my $took = time - $t0;
        is($code, $status, "$name: run.sh ends with status $status");
        cmp_ok($took, '<', 1.5, sprintf("$name: everything stopped within %.2f s", $took));
        kill 'KILL', -$pid;
    }
};

# One form of each callsign: what the program sends (capitals, digits, "/"
# of portable calls; small letters from a hand-written Config.txt) is taken,
# in capitals; anything that could pass for a held callsign beside it is
# refused as a failure and never listed.
subtest 'one form of each callsign' => sub {
    my $p = start_service();
    my ($bob, $eve) = ('127.0.13.1', '127.0.14.1');
    for my $case (['K1ABC/P', 'K1ABC/P'], ['DL/K1ABC', 'DL/K1ABC'], ['test1', 'TEST1'], ['Q%5aB', 'QZB']) {
        my ($sent, $as) = @$case;
        like(login($p, $sent, 'real', $bob), qr/#\Q$as\E;\Q$bob\E;real;/, "$sent is registered as $as");
    }
    for my $look (['TEST1%C2%A0', 'a UTF-8 no-break space'], ['TEST1%A0', 'a Latin-1 no-break space'],
                  ['TEST1%AD', 'a soft hyphen'], ['TES%C2%ADT1', 'a UTF-8 soft hyphen'],
                  ['TEST1%85', 'a C1 control'], ['TEST1%1B', 'an escape'], ['Test1', 'small letters'],
                  ['TE-ST1', 'a hyphen'], ['TEST1.', 'a dot'], ['TEST1/', 'a trailing /'], ['/TEST1', 'a leading /'],
                  ['TE//ST1', 'a double /'], ["T\xc9ST1", 'an 8-bit letter'], ['TEST1%00', 'a NUL']) {
        my ($call, $what) = @$look;
        my $r = login($p, $call, 'look-alike', $eve);
        is(client_reads($r), 'failure', "TEST1 with $what is refused as a failure");
    }
    my (undef, $s) = listed(list($p));
    is_deeply([sort keys %$s], ['DL/K1ABC', 'K1ABC/P', 'QZB', 'TEST1'], 'only the real ones are listed');
    like(logout($p, 'test1', $bob), qr/^HTTP\/1\.[01] 200 /, 'a log-out in small letters is the same callsign');
    ok(!exists((listed(list($p)))[1]{TEST1}), 'and takes it off');
};

# Every reply says its length, and the length is right, so a client can tell
# a reply cut short from a whole one.
subtest 'replies carry their length' => sub {
    my $p = start_service();
    login($p, "LEN$_", 'x' x (10 * $_), "127.0.15.$_") for 1 .. 30;
    for my $case (['log-in', sub { login($p, 'LEN1', 'again', '127.0.15.1') }],
                  ['log-out', sub { logout($p, 'LEN2', '127.0.15.2') }],
                  ['list', sub { list($p) }],
                  ['page', sub { exchange($p, '/stations') }]) {
        my ($name, $ask) = @$case;
        my ($head, $body) = split_reply($ask->());
        my ($length) = $head =~ /^Content-Length: *(\d+)\r?$/mi;
        ok(defined $length, "$name: Content-Length sent");
        is($length, length $body, "$name: and it is the body's length") if defined $length;
    }
};

# Fair shares of the register: an address, its /24 (IPv6: /56) and an IPv6
# /48 each hold only so many callsigns (here 2, 3 and 5).
subtest 'prefixes hold limited shares' => sub {
    my $p = start_service(RODIX_CALLS_PER_ADDRESS => 2, RODIX_CALLS_PER_PREFIX => 3, RODIX_CALLS_PER_BLOCK => 5);
    my $v4 = sub { login($p, $_[1], 'x', $_[0]) };
    my $v6 = sub { via_proxy($p, $_[0], "/cgi-bin/rodix.pl?call=$_[1]&text=x") };
    for my $case ([$v4, '127.0.16.1', 'PA1', 1], [$v4, '127.0.16.1', 'PA2', 1], [$v4, '127.0.16.1', 'PA3', 0],
                  [$v4, '127.0.16.2', 'PB1', 1], [$v4, '127.0.16.3', 'PB2', 0], [$v4, '127.0.17.1', 'PC1', 1],
                  [$v6, '2001:db8:5:100::1', 'SA1', 1], [$v6, '2001:db8:5:100::2', 'SA2', 1],
                  [$v6, '2001:db8:5:1ff::1', 'SB1', 1], [$v6, '2001:db8:5:101::1', 'SB2', 0],
                  [$v6, '2001:db8:5:200::1', 'SC1', 1], [$v6, '2001:db8:5:300::1', 'SD1', 1],
                  [$v6, '2001:db8:5:400::1', 'SE1', 0], [$v6, '2001:db8:6::1', 'SF1', 1]) {
        my ($ask, $from, $call, $taken) = @$case;
        my $r = $ask->($from, $call);
        if ($taken) { like($r, qr/#$call;/, "$call from $from is taken") }
        else { is(client_reads($r), 'failure', "$call from $from is refused as a failure") }
    }
};

# A step of the system's clock, forward an hour and back again, as
# libfaketime makes it for the service alone: nothing expires, and later
# log-ins stay after the earlier ones.
subtest 'clock steps change neither expiry nor order' => sub {
    my ($faketime) = grep { -f } map { "/usr/lib/$_/faketime/libfaketime.so.1" } ('x86_64-linux-gnu', 'aarch64-linux-gnu');
    plan skip_all => 'libfaketime is not installed (scripts/setup.sh installs it)' unless $faketime;
    my $step = File::Temp->new;
    print $step "+0\n";
    close $step;
    my $p = start_service(LD_PRELOAD => $faketime, FAKETIME_TIMESTAMP_FILE => "$step", FAKETIME_NO_CACHE => 1,
                          FAKETIME_DONT_FAKE_MONOTONIC => 1, RODIX_EXPIRY_SECONDS => 60);
    my $set = sub { open(my $f, '>', "$step") or die; print $f "$_[0]\n"; close $f };
    login($p, 'CLK1', 'first', '127.0.18.1');
    sleep 1.1;
    login($p, 'CLK2', 'second', '127.0.18.2');
    $set->('+3600');
    sleep 1.1;
    my (undef, $s) = listed(list($p));
    is_deeply([sort keys %$s], ['CLK1', 'CLK2'], 'an hour forward: nothing expired');
    login($p, 'CLK3', 'third', '127.0.18.3');
    $set->('-3600');
    sleep 1.1;
    login($p, 'CLK4', 'fourth', '127.0.18.4');
    my (undef, undef, $order) = listed(list($p));
    is_deeply($order, ['CLK1', 'CLK2', 'CLK3', 'CLK4'], 'an hour back: still in the order of registration');
};

# run.sh started again on the same folder and port after the run before was
# killed outright: it ends what is left of that run (an nginx worker whose
# master was killed keeps the port; a keeper whose run.sh was killed would
# keep starting services) and serves.
subtest 'run.sh starts again after kill -9' => sub {
    for my $case (['everything but an nginx worker', sub { my ($p) = @_; grep { $p->{$_}[1] !~ /^nginx: worker/ } keys %$p }],
                  ['run.sh alone', sub { $_[1] }]) {
        my ($name, $whom) = @$case;
        my $p = start_service();
        my ($pid, $data) = @{ $servers{$p} };
        my %procs = group_processes($pid);
        kill 'KILL', $whom->(\%procs, $pid);
        waitpid($pid, 0);
        sleep 0.3;
        my $alive = keys %{{ group_processes($pid) }};
        ok($alive, "$name killed: $alive processes left behind");
        my $again = launch($p, $data);
        ok($again, "$name killed: run.sh serves again on the same port");
        # What is left of the earlier run may answer for a moment still.
        my $t0 = time;
        sleep 0.1 while %{{ group_processes($pid) }} && time - $t0 < 5;
        is(scalar(keys %{{ group_processes($pid) }}), 0, 'none of the earlier processes is left');
        my $own = sub { my %now = group_processes($again); grep { $now{$_}[1] =~ /^nginx: master/ } keys %now };
        sleep 0.1 until $own->() || time - $t0 > 10;
        ok(scalar($own->()), 'the new run has its own nginx');
        like(login($p, 'AGAIN', 'back', '127.0.19.1'), qr/#AGAIN;/, 'log-ins are answered') if $again;
    }
};

subtest 'a station not seen for the expiry time is forgotten' => sub {
    # The register counts whole seconds: with 3 s, a log-in 4.5 s old has
    # surely expired and one 2.5 s old surely has not.
    my $short = start_service(RODIX_EXPIRY_SECONDS => 3);
    login($short, 'OLD', 'first');
    login($short, 'KEPT', 'first');
    sleep 2.0;
    login($short, 'KEPT', 'again');
    sleep 2.5;
    my $s = stations(login($short, 'NEW', 'x'));
    ok(!exists $s->{OLD}, 'expired');
    is_deeply([sort keys %$s], ['KEPT', 'NEW'], 'a renewed log-in lasts');
    is($s->{KEPT}[1], 'again');
};

done_testing();
