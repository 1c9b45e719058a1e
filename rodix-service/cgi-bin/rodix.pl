#!/usr/bin/perl
# The station directory: a long-lived FastCGI service behind the front server
# (see run.sh) that keeps the register of the stations on line and answers
# the client's three requests and a page for browsers.
#
#   ?call=CALL&text=INFO    log in (or again): register, answer with stations
#   ?call=CALL&text=logout  log out: remove, answer with the stations left
#   ?list                   answer with the stations, without addresses
#   / or /stations          an HTML page of the stations (no addresses)
#
# Station replies are "#call;address;info;" records; list replies are lines
# "call;info;" after a count line "N;". Fields never hold ";" or control
# characters, so every reply keeps to the grammar the client reads, and
# every reply carries its Content-Length, so a cut one can be told.
#
# The register is an SQLite file for a single server, or, with RODIX_ETCD,
# an etcd cluster that several servers share (see "the shared register").
#
# Anything that is not a success (bad request, callsign held by another
# address, too many callsigns from one address or block, full register,
# register trouble, a shared register not known to be current) is answered
# with an error status and no record; the front server turns every error
# status into a connection closed without a reply, which every client reads
# as a directory failure, never as an empty list.
#
#   rodix.pl --init FILE       make the SQLite register (WAL mode), then exit
#   rodix.pl --serve SOCKET    serve FastCGI on a Unix socket
#
# Environment (run.sh passes them on; all are whole numbers of seconds or
# counts, and only the tests and the benchmark change them):
#   RODIX_DB                    the SQLite register's file
#   RODIX_ETCD                  http://HOST:PORT,... the etcd members' client
#                               URLs: keep the register there instead
#   RODIX_STATE                 folder for the shared register's current list
#   RODIX_EXPIRY_SECONDS        a station not seen this long is forgotten (600)
#   RODIX_HOLD_SECONDS          how long a callsign stays with its address
#                               after its last log-in (400, at most the expiry)
#   RODIX_CALLS_PER_ADDRESS     callsigns one address (IPv6: one /64) may hold (4)
#   RODIX_CALLS_PER_PREFIX      callsigns one IPv4 /24 or IPv6 /56 may hold (64)
#   RODIX_CALLS_PER_BLOCK       callsigns one IPv6 /48 may hold (256)
#   RODIX_MAX_STATIONS          the most stations the register takes (20000)
#   RODIX_WORKERS               service processes (2; 16 on the shared register)
use strict;
use warnings;
use POSIX ();
use Socket qw(AF_INET6 IPPROTO_TCP TCP_NODELAY inet_pton);
use Time::HiRes ();

use constant MAX_CALL    => 9;
use constant MAX_ADDRESS => 49;
use constant MAX_INFO    => 99;
# The client shows at most this many rows; a reply lists no more, so what it
# lists is exactly what an operator can see.
use constant MAX_LISTED  => 1000;

sub setting {
    my ($name, $default) = @_;
    my $v = $ENV{$name};
    return (defined $v && $v =~ /^\d{1,9}$/) ? $v + 0 : $default;
}

my $DB_FILE = $ENV{RODIX_DB} || 'rodix.sqlite';
my $EXPIRY  = setting('RODIX_EXPIRY_SECONDS', 600);
# The program logs in again every 170 s, the first repeat coming at most
# 170 s after the log-in, and gives an exchange up to 20 s. A holder that
# loses one repeat is still seen within 2 x 170 + 20 = 360 s; 400 s keeps
# its callsign through that, and frees it once two repeats in a row are
# missing, so an operator whose address changed gets the callsign back
# within about seven minutes without anyone's help.
my $HOLD      = setting('RODIX_HOLD_SECONDS', 400);
$HOLD = $EXPIRY if $HOLD > $EXPIRY;
# What one address, one household's or customer's prefix, and one
# provider's block may hold: together with the fair listing below, no
# block can fill the register or the rows a client shows.
my @LIMITS    = (setting('RODIX_CALLS_PER_ADDRESS', 4), setting('RODIX_CALLS_PER_PREFIX', 64),
                 setting('RODIX_CALLS_PER_BLOCK', 256));
my $MAX_TOTAL = setting('RODIX_MAX_STATIONS', 20000);
my $ETCD_URLS = $ENV{RODIX_ETCD} // '';
# On the shared register a worker mostly waits for etcd, and the more
# log-ins wait at once, the more of them the committer joins into one
# transaction, so more of them.
my $WORKERS   = setting('RODIX_WORKERS', $ETCD_URLS ne '' ? 16 : 2);
$WORKERS = 1 if $WORKERS < 1;
$WORKERS = 16 if $WORKERS > 16;
my $STATE     = $ENV{RODIX_STATE} // '.';

# A clock that no step of the system's clock moves: time since boot, the
# same in every process of the machine.
sub mono { Time::HiRes::clock_gettime(Time::HiRes::CLOCK_MONOTONIC()) }

sub boot_id {
    open(my $f, '<', '/proc/sys/kernel/random/boot_id') or return '';
    my $id = <$f> // '';
    chomp $id;
    return $id;
}

# ---- the SQLite register ------------------------------------------------

sub open_register {
    require DBI;
    my $dbh = DBI->connect("dbi:SQLite:dbname=$DB_FILE", '', '',
        { RaiseError => 1, PrintError => 0, AutoCommit => 1 });
    # The workers queue on the database lock instead of failing.
    $dbh->sqlite_busy_timeout(5000);
    # Take the write lock at BEGIN, so no transaction fails half way.
    $dbh->{sqlite_use_immediate_transaction} = 1;
    # In WAL mode a commit is in the file once written: a killed process
    # loses nothing committed. Only a power cut could lose the last moments,
    # which the stations' repeats restore.
    $dbh->do('PRAGMA synchronous=NORMAL');
    return $dbh;
}

sub create_schema {
    my ($dbh) = @_;
    # A register without the prefix columns is the one before them: its
    # log-ins last ten minutes and are repeated within three, so it is
    # simply started afresh, like the CGI script's "stations" before it.
    my $cols = $dbh->selectall_arrayref('PRAGMA table_info(register)');
    $dbh->do('DROP TABLE register') if @$cols && !grep { $_->[1] eq 'wide' } @$cols;
    $dbh->do('DROP TABLE IF EXISTS stations');
    # "net" is what ownership and the per-address count go by: the IPv4
    # address, or the /64 of an IPv6 address; "mid" and "wide" the wider
    # prefixes (IPv4: the /24 in both; IPv6: the /56 and the /48). "since"
    # orders the list: the longest-registered stations come first, so
    # newcomers, a flood among them, can never push them off the rows a
    # client shows. Times are the register's clock (see register_now).
    $dbh->do(q{CREATE TABLE IF NOT EXISTS register (
        call      TEXT PRIMARY KEY,
        address   TEXT NOT NULL,
        net       TEXT NOT NULL,
        mid       TEXT NOT NULL,
        wide      TEXT NOT NULL,
        info      TEXT NOT NULL,
        since     INTEGER NOT NULL,
        last_seen INTEGER NOT NULL)});
    $dbh->do('CREATE INDEX IF NOT EXISTS register_net ON register (net)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_mid ON register (mid)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_wide ON register (wide)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_seen ON register (last_seen)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_order ON register (since, call)');
    # Bumped whenever what a reply lists changes, so the replies, built once,
    # serve until then.
    $dbh->do('CREATE TABLE IF NOT EXISTS generation (n INTEGER NOT NULL)');
    $dbh->do('INSERT INTO generation SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM generation)');
    # The register's clock: the monotonic clock plus a base, so that a step
    # of the system's clock (an hour forward or back) neither expires every
    # station nor puts newcomers before the established ones. Within one
    # boot it simply goes on; after a reboot it starts again from the
    # system's clock, never behind what the register already holds.
    $dbh->do('CREATE TABLE IF NOT EXISTS clock (boot TEXT NOT NULL, mono REAL NOT NULL, base INTEGER NOT NULL)');
    my $old = $dbh->selectrow_arrayref('SELECT boot, mono, base FROM clock');
    my ($boot, $m) = (boot_id(), mono());
    my $base;
    if ($old && $old->[0] eq $boot && $boot ne '' && $m >= $old->[1]) {
        $base = int($old->[2] + ($m - $old->[1]));
    } else {
        my ($latest) = $dbh->selectrow_array('SELECT max(last_seen) FROM register');
        $base = time;
        $base = $latest if defined $latest && $latest > $base;
    }
    $dbh->do('DELETE FROM clock');
    $dbh->do('INSERT INTO clock (boot, mono, base) VALUES (?, ?, ?)', undef, $boot, $m, $base);
}

if (@ARGV && $ARGV[0] eq '--init') {
    $DB_FILE = $ARGV[1] if defined $ARGV[1];
    my $dbh = open_register();
    $dbh->do('PRAGMA journal_mode=WAL');
    $dbh->begin_work;
    create_schema($dbh);
    $dbh->commit;
    $dbh->disconnect;
    exit 0;
}

# %XX decoding; a "%" without two hex digits stays as it is.
sub unescape {
    my ($s) = @_;
    $s =~ s/%([0-9A-Fa-f]{2})/chr(hex($1))/ge;
    return $s;
}

# A field as the reply grammar allows it: no ";", no control characters,
# at most $max bytes.
sub clean {
    my ($s, $max) = @_;
    $s =~ s/;/,/g;
    $s =~ s/[\x00-\x1F\x7F]//g;
    return substr($s, 0, $max);
}

# The one form of a callsign, or undef for one refused. Callsigns are
# letters, digits and "/" between them (portable suffixes and prefixes:
# K1ABC/P, DL/K1ABC), so anything else (a soft hyphen, a no-break space, an
# 8-bit letter, a control character) could only make a look-alike of a
# callsign someone holds. The program capitalises what is typed, but reads
# Config.txt's callsign as it stands, so small letters are taken as the
# capitals they stand for: "test1" is TEST1, refused while another address
# holds TEST1, and never listed beside it.
sub callsign {
    my ($call) = @_;
    $call =~ s/ //g;    # the program drops spaces too
    $call =~ tr/a-z/A-Z/;
    $call = substr($call, 0, MAX_CALL);
    return $call =~ m{^[A-Z0-9]+(?:/[A-Z0-9]+)*$} ? $call : undef;
}

# The prefixes an address counts in, narrowest first: the address itself
# for IPv4 (an IPv4-mapped IPv6 address too), then its /24 twice; for IPv6
# the /64 (one subscriber gets a whole /64 and could otherwise register
# without end), the /56 (a household's or customer's usual prefix) and the
# /48 (a site's or a small provider's block).
sub prefixes {
    my ($address) = @_;
    if ($address =~ /^(?:::ffff:)?((\d{1,3}\.\d{1,3}\.\d{1,3})\.\d{1,3})$/i) {
        return ($1, "$2/24", "$2/24");
    }
    my $bin = inet_pton(AF_INET6, $address);
    return ($address, $address, $address) unless defined $bin && length $bin == 16;
    my $hex = unpack('H32', $bin);
    return (substr($hex, 0, 16) . '/64', substr($hex, 0, 14) . '/56', substr($hex, 0, 12) . '/48');
}

# Which of the stations, in their order, a reply lists when there are more
# than its rows: the rows go round the /48s and /24s in turn, within each
# round the /56s, within those the addresses, so that a block holding
# thousands of stations gets as many rows as any other block with stations
# left, and a newcomer elsewhere is always among them. Each row is
# [.., net, mid, wide] at the given column; the chosen keep their order.
sub fair_rows {
    my ($rows, $col) = @_;
    return $rows if @$rows <= MAX_LISTED;
    return [ @$rows[fair_choice(scalar @$rows, sub { $rows->[$_[0]][$col + $_[1]] })] ];
}

# The same choice as indexes of $n stations in order, $key->(i, level)
# giving station i's prefix at a level (0: net, 1: mid, 2: wide). No queue
# needs more than the rows a reply holds, as none can give more than all of
# them: so a register of 20,000 stations costs little more than one of 2,000.
sub fair_choice {
    my ($n, $key) = @_;
    my $interleave;
    $interleave = sub {
        my ($list, $level) = @_;
        return $list if $level < 0 || @$list <= 1;
        my (%group, @keys);
        for my $i (@$list) {
            my $k = $key->($i, $level);
            push @keys, $k unless $group{$k};
            push @{ $group{$k} }, $i;
        }
        my @queues = map { $interleave->($group{$_}, $level - 1) } @keys;
        my @out;
        for (my $round = 0; @queues && @out < MAX_LISTED; $round++) {
            @queues = grep { $round < @$_ } @queues;
            push @out, $_->[$round] for @queues;
        }
        return \@out;
    };
    my $order = $interleave->([0 .. $n - 1], 2);
    undef $interleave;
    return sort { $a <=> $b } @$order[0 .. MAX_LISTED - 1];
}

sub html {
    my ($s) = @_;
    $s =~ s/&/&amp;/g;
    $s =~ s/</&lt;/g;
    $s =~ s/>/&gt;/g;
    $s =~ s/"/&quot;/g;
    $s =~ s/'/&#39;/g;
    return $s;
}

# ---- the replies ----------------------------------------------------------

# The replies as last built from the register: the station records and
# the list lines as whole texts, how many rows they hold, and the rows for
# the page (for the shared register made from the records and the times
# the watcher wrote, only when the page is asked for).
my %cache = (key => '', stations => '', list => "0;\n", listed => 0, rows => []);

# The two reply bodies from the listed rows, in order: [call, address, info, ...].
sub reply_bodies {
    my ($rows) = @_;
    return (join('', map { "#$_->[0];$_->[1];$_->[2];\n" } @$rows),
            scalar(@$rows) . ";\n" . join('', map { "$_->[0];$_->[2];\n" } @$rows));
}

# Builds the replies from the listed rows, in order: [call, address, info, seen].
sub set_cache {
    my ($key, $rows) = @_;
    my ($stations, $list) = reply_bodies($rows);
    %cache = (key => $key, stations => $stations, list => $list, listed => scalar @$rows, rows => $rows);
}

sub page_rows {
    $cache{rows} //= do {
        my @walls = split ' ', $cache{walls};
        [map { [(/^#([^;]*);([^;]*);([^;]*);$/), shift(@walls) // 0] } split /\n/, $cache{stations}];
    };
    return $cache{rows};
}

# The station-format body. A station that has just logged in is always in it,
# with the address it came from and its new information (the program learns
# its public address there); one that has just logged out is not, even before
# the list built from the register has caught up with either. Records are
# lines "#CALL;" and on, and no field holds a line end, so a record is found
# by its line's start.
sub station_body {
    my ($call, $record) = @_;
    my $body = $cache{stations};
    return $body unless defined $call;
    my $at = substr($body, 0, length($call) + 2) eq "#$call;" ? 0 : index($body, "\n#$call;");
    $at++ if $at > 0;
    if ($at >= 0) {
        my $end = index($body, "\n", $at) + 1;
        substr($body, $at, $end - $at, $record // '');
    } elsif (defined $record) {
        # A full list gives its last row to the station, as the program
        # shows no more rows than the list holds.
        substr($body, rindex($body, "\n", length($body) - 2) + 1) = '' if $cache{listed} >= MAX_LISTED;
        $body .= $record;
    }
    return $body;
}

# ---- the SQLite register ---------------------------------------------------

my $dbh;
my $last_purge = -1;
my ($clock_mono, $clock_base);

# The register's clock in whole seconds (see create_schema).
sub register_now {
    ($clock_mono, $clock_base) = $dbh->selectrow_array('SELECT mono, base FROM clock') unless defined $clock_base;
    return int($clock_base + (mono() - $clock_mono));
}

sub bump { $dbh->do('UPDATE generation SET n = n + 1') }

# Forgets the stations not seen for the expiry time; at most once a second,
# which is all the register's whole-second times can tell apart.
sub purge {
    my ($now) = @_;
    return if $now == $last_purge;
    $last_purge = $now;
    my $gone = $dbh->do('DELETE FROM register WHERE last_seen < ?', undef, $now - $EXPIRY);
    bump() if $gone > 0;
}

sub sqlite_refresh {
    my ($gen) = $dbh->selectrow_array('SELECT n FROM generation');
    return if $cache{key} eq $gen;
    my ($n) = $dbh->selectrow_array('SELECT count(*) FROM register');
    # Beyond the rows a reply holds, every row is needed to share them fairly.
    my $rows = $dbh->selectall_arrayref(
        'SELECT call, address, info, last_seen, net, mid, wide FROM register ORDER BY since, call'
        . ($n > MAX_LISTED ? '' : ' LIMIT ' . MAX_LISTED));
    set_cache($gen, fair_rows($rows, 4));
}

# Registers or renews; returns an error answer, or nothing when accepted.
sub sqlite_login {
    my ($call, $address, $nets, $info, $now) = @_;
    my $net = $nets->[0];
    my $row = $dbh->selectrow_arrayref(
        'SELECT address, net, info, last_seen FROM register WHERE call = ?', undef, $call);
    if ($row && $row->[1] eq $net) {
        # The holder again (an IPv6 holder may have moved within its /64).
        $dbh->do('UPDATE register SET address = ?, info = ?, last_seen = ? WHERE call = ?',
            undef, $address, $info, $now, $call);
        bump() if $row->[0] ne $address || $row->[2] ne $info;
        return;
    }
    return ('409 Conflict', 'text/plain', "callsign held by another address\n")
        if $row && held($row->[3], $now);
    # A new registration, or a lapsed callsign taken by another address.
    # Every callsign this address (and its prefixes) has on the list counts,
    # a lapsed one too: it is listed until it expires, so counting only held
    # ones would let an address be listed with twice its share.
    for my $level (0 .. 2) {
        next if $level == 2 && $nets->[2] eq $nets->[1];
        my $col = (qw(net mid wide))[$level];
        my ($listed) = $dbh->selectrow_array(
            "SELECT count(*) FROM register WHERE $col = ? AND call <> ? AND last_seen >= ?",
            undef, $nets->[$level], $call, $now - $EXPIRY);
        return ('429 Too Many Requests', 'text/plain', "too many callsigns from this address or block\n")
            if $listed >= $LIMITS[$level];
    }
    my ($total) = $dbh->selectrow_array('SELECT count(*) FROM register');
    return ('503 Service Unavailable', 'text/plain', "register full\n")
        if !$row && $total >= $MAX_TOTAL;
    $dbh->do('INSERT OR REPLACE INTO register (call, address, net, mid, wide, info, since, last_seen) '
        . 'VALUES (?, ?, ?, ?, ?, ?, ?, ?)', undef, $call, $address, @$nets, $info, $now, $now);
    bump();
    return;
}

# Whether a callsign last logged in at $seen still belongs to its address.
sub held {
    my ($seen, $now) = @_;
    return $now - $seen <= $HOLD;
}

# Only the holder's address may take a callsign off the register while it
# holds it; once the hold has lapsed any address may, as any may take it
# over. A log-out of a callsign that is not registered is harmless.
sub sqlite_logout {
    my ($call, $net, $now) = @_;
    my $row = $dbh->selectrow_arrayref('SELECT net, last_seen FROM register WHERE call = ?', undef, $call);
    return unless $row;
    return ('403 Forbidden', 'text/plain', "callsign held by another address\n")
        if $row->[0] ne $net && held($row->[1], $now);
    $dbh->do('DELETE FROM register WHERE call = ?', undef, $call);
    bump();
    return;
}

# One change (or none, for a list) in one transaction; returns an error
# answer, or nothing when the replies in %cache may be sent.
sub sqlite_request {
    my ($action, $call, $address, $nets, $info) = @_;
    $dbh->begin_work;
    my @answer = eval {
        my $now = register_now();
        purge($now);
        my @r;
        if ($action eq 'login') {
            @r = sqlite_login($call, $address, $nets, $info, $now);
        } elsif ($action eq 'logout') {
            @r = sqlite_logout($call, $nets->[0], $now);
        }
        sqlite_refresh() unless @r;
        $dbh->commit;
        @r;
    };
    if ($@) {
        my $err = $@;
        eval { $dbh->rollback };
        die $err;
    }
    return @answer;
}

# ---- the shared register ---------------------------------------------------
#
# With RODIX_ETCD the register lives in an etcd cluster, through its v3 JSON
# gateway, and any number of servers (nodes) share it. Keys, under "rodix/":
#   list/st/CALL          the station: address, prefixes, information, wall
#                         time of its writing (for the page's minutes); its
#                         creation revision is its place in the list
#   list/beat/NODE        a node's heartbeat (see below)
#   hold/CALL             the holder's /64 or address, while it holds CALL
#   n/LEVEL/PREFIX/CALL   one key per station and prefix (level 0: address
#                         or /64; 1: /24 or /56; 2: /48): counting them is
#                         the per-address and per-prefix count
# Expiry is etcd's: a station's keys hang on a lease of the expiry time, the
# hold key on one of the hold time, and every log-in writes them again on
# the current ones (see "Leases are shared" below). Leases count on etcd's
# leader, never on this machine's clock, and the order is the revision that
# created the station's key, so no clock step here can expire stations or
# reorder them.
#
# A holder's repeat is one transaction that writes while the hold is the
# address's and reads otherwise. Every change of a holder is one
# transaction that compares what it read (the station's and the hold key's
# revisions, and that no key of the prefixes counted has been created since
# the read) and otherwise starts again; the prefix keys are written and
# deleted in the same transactions, so the counts never drift. The limit on
# the register's size is read from the list each node keeps, so it may be
# passed by the few log-ins in flight.
#
# No reply reads the whole register: etcd serves such reads some twenty
# times slower than the transactions. One watcher process per node keeps
# the list current from a watch on list/ and writes it to RODIX_STATE, which
# every worker reads again when it changes; a watch per worker would repeat
# the same work and the same stream for each. A beater process writes the
# node's heartbeat key every 0.2 s with the time it was written; once the
# watcher has seen it come back, everything up to that revision is in the
# list. A worker answers only while the last heartbeat seen left less than a
# second ago: a node whose watch is broken or behind, or whose cluster has
# lost its majority, closes without a reply rather than send a stale list.

use constant ETCD_PREFIX => 'rodix/';
use constant BEAT_SECONDS => 0.2;
use constant FRESH_SECONDS => 1.0;
# Tries of a transaction that meets concurrent changes: new registrations
# from one prefix go one at a time, so a burst of them needs a few.
use constant TXN_TRIES => 20;

my $JSON;
sub json {
    $JSON //= eval { require JSON::XS; JSON::XS->new } || do { require JSON::PP; JSON::PP->new };
    return $JSON;
}

sub b64 { require MIME::Base64; MIME::Base64::encode_base64($_[0], '') }
sub unb64 { require MIME::Base64; MIME::Base64::decode_base64($_[0] // '') }
# The end of the range of keys that begin with $p.
sub prefix_end { my ($p) = @_; substr($p, 0, -1) . chr(ord(substr($p, -1)) + 1) }

# A client of the cluster, asking the member taken last; a member that
# fails or does not answer in time is passed over for the next, so a dead
# member costs one failed call. Every call ends within its timeout per
# member. The connection to each member is kept, and a request goes out in
# one write with Nagle's algorithm off: a log-in waits for these exchanges,
# and a general HTTP client's own work (header and body written apart, the
# answer read line by line) cost more processor time than etcd's answer.
sub etcd_client {
    my ($timeout) = @_;
    my @urls = grep { length } split /,/, $ETCD_URLS;
    die "rodix: RODIX_ETCD names no member\n" unless @urls;
    # The first member named first: each server lists its own member first.
    return { urls => \@urls, at => 0, timeout => $timeout, conn => {} };
}

use constant MAX_ANSWER => 64 << 20;

# One HTTP/1.1 POST on the member's kept connection; returns (status, body)
# or dies with the reason. A kept connection the member has closed since is
# opened again once, when nothing of the answer came: every change the
# service asks for compares what it read, so one applied twice changes
# nothing more.
sub http_post {
    my ($c, $url, $path, $content) = @_;
    my $deadline = mono() + $c->{timeout};
    my $request = post_request($url, $path, $content);
    while (1) {
        my $s = $c->{conn}{$url};
        my $kept = defined $s;
        $s = connect_to($url, $c->{timeout}) unless $kept;
        delete $c->{conn}{$url};
        my $got = 0;
        my @r = eval { exchange_on($s, $request, $deadline, \$got) };
        if (@r) {
            # Kept unless the member closes it or sent more than its answer.
            $c->{conn}{$url} = $s if $r[2];
            return @r[0, 1];
        }
        close $s;
        die "$url: $@" if $got || !$kept;
    }
}

sub member_address {
    my ($url) = @_;
    return $url =~ m{^http://([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\]):(\d+)/?$} ? ($1, $2)
        : die "$url is not http://HOST:PORT\n";
}

sub post_request {
    my ($url, $path, $content) = @_;
    my ($host, $port) = member_address($url);
    return "POST $path HTTP/1.1\r\nHost: $host:$port\r\nContent-Type: application/json\r\n"
        . 'Content-Length: ' . length($content) . "\r\n\r\n" . $content;
}

sub connect_to {
    my ($url, $timeout) = @_;
    my ($host, $port) = member_address($url);
    require IO::Socket::IP;
    my $s = IO::Socket::IP->new(PeerHost => $host =~ tr/[]//dr, PeerPort => $port, Timeout => $timeout)
        or die "$url: $!\n";
    setsockopt($s, IPPROTO_TCP, TCP_NODELAY, 1);
    binmode $s;
    return $s;
}

# Waits until $s can be written (or read) before the deadline.
sub wait_for {
    my ($s, $write, $deadline) = @_;
    my $left = $deadline - mono();
    die "no answer in time\n" if $left <= 0;
    my $v = '';
    vec($v, fileno($s), 1) = 1;
    my $n = $write ? select(undef, my $w = $v, undef, $left) : select(my $r = $v, undef, undef, $left);
    die "no answer in time\n" unless $n > 0;
}

# Sends the request and reads one answer, with a Content-Length or chunked;
# returns (status, body, whether the connection may be kept). With $stream
# (a watch), each piece of a chunked answer goes to $stream->{data} as it
# comes, and the answer may go on as long as no $stream->{silence} seconds
# pass without a byte.
sub exchange_on {
    my ($s, $request, $deadline, $got, $stream) = @_;
    my $off = 0;
    while ($off < length $request) {
        wait_for($s, 1, $deadline);
        my $n = syswrite($s, $request, length($request) - $off, $off);
        die "write: $!\n" unless defined $n;
        $off += $n;
    }
    my $buf = '';
    my $more = sub {
        wait_for($s, 0, $deadline);
        my $n = sysread($s, $buf, 65536, length $buf);
        die "read: $!\n" unless defined $n;
        die "connection closed\n" unless $n;
        $$got = 1;
        $deadline = mono() + $stream->{silence} if $stream;
        die "an answer without end\n" if length $buf > MAX_ANSWER + 65536;
    };
    my $end;
    until (($end = index($buf, "\r\n\r\n")) >= 0) {
        die "an answer header without end\n" if length $buf > 65536;
        $more->();
    }
    my $head = substr($buf, 0, $end + 4, '');
    my ($status) = $head =~ m{^HTTP/1\.1 (\d{3}) } or die "not an HTTP/1.1 answer\n";
    my $body = '';
    if ($head =~ /^Transfer-Encoding:[ \t]*chunked\r$/mi) {
        while (1) {
            my $nl;
            $more->() until ($nl = index($buf, "\r\n")) >= 0 || length $buf > 20;
            my ($size) = substr($buf, 0, $nl < 0 ? 0 : $nl) =~ /^([0-9A-Fa-f]{1,8})$/ or die "bad chunk\n";
            $size = hex $size;
            die "an answer without end\n" if length($body) + $size > MAX_ANSWER;
            $more->() while length($buf) < $nl + 2 + $size + 2;
            if ($stream && $status == 200) { $stream->{data}->(substr($buf, $nl + 2, $size)) }
            else { $body .= substr($buf, $nl + 2, $size) }
            substr($buf, 0, $nl + 2 + $size + 2, '');
            last unless $size;
        }
    } elsif ($head =~ /^Content-Length:[ \t]*(\d{1,9})\r$/mi) {
        my $length = $1;
        die "an answer without end\n" if $length > MAX_ANSWER;
        $more->() while length($buf) < $length;
        $body = substr($buf, 0, $length, '');
    } else {
        die "an answer without its length\n";
    }
    return ($status, $body, $buf eq '' && $head !~ /^Connection:[ \t]*close\r$/mi);
}

# POSTs $body to $path; returns the decoded answer. etcd's own refusals
# (a lease gone, say) die with "etcd refused"; no member answering dies too.
sub etcd_call {
    my ($c, $path, $body) = @_;
    my $content = json()->encode($body);
    my $err = '';
    for (1 .. @{ $c->{urls} }) {
        my $url = $c->{urls}[$c->{at}];
        my ($status, $answer) = eval { http_post($c, $url, $path, $content) };
        if (!defined $status) {
            $err = $@ =~ s/\n//r;
        } elsif ($status == 200) {
            my $decoded = eval { json()->decode($answer) };
            return $decoded if ref $decoded eq 'HASH';
            $err = "$url: not JSON";
        } elsif ($status >= 400 && $status < 500) {
            die "etcd refused: $status " . substr($answer, 0, 200) =~ s/[\r\n]+/ /gr . "\n";
        } else {
            $err = "$url: $status " . substr($answer, 0, 200) =~ s/[\r\n]+/ /gr;
        }
        $c->{at} = ($c->{at} + 1) % @{ $c->{urls} };
    }
    die "etcd: no member answered ($err)\n";
}

sub op_range { my ($key, %o) = @_; { requestRange => { key => b64($key), %o } } }
sub op_count { my ($p) = @_; op_range($p, range_end => b64(prefix_end($p)), count_only => \1) }
sub op_put { my ($key, $value, $lease) = @_; { requestPut => { key => b64($key), value => b64($value), lease => $lease } } }
sub op_delete { my ($key) = @_; { requestDeleteRange => { key => b64($key) } } }
sub cmp_mod {
    my ($key, $result, $rev, $end) = @_;
    return { key => b64($key), target => 'MOD', result => $result, mod_revision => $rev,
             (defined $end ? (range_end => b64($end)) : ()) };
}
# That no key of the prefix was created after the read: renewals of the
# stations there (which write their keys again) do not disturb the count,
# so only new registrations in the same prefix wait for each other.
sub cmp_created {
    my ($p, $rev) = @_;
    return { key => b64($p), range_end => b64(prefix_end($p)), target => 'CREATE', result => 'LESS',
             create_revision => $rev };
}
sub range_kv { my ($r) = @_; my $kvs = $r->{response_range}{kvs}; $kvs && @$kvs ? $kvs->[0] : undef }

# The station's value and back.
sub station_value { join("\t", @_) }
sub parse_station {
    my ($v) = @_;
    my @f = split /\t/, $v, -1;
    return unless @f == 6;
    my %s;
    @s{qw(address net mid wide info wall)} = @f;
    return \%s;
}

# The prefix keys of a station: [level, key] for each prefix that counts
# (an IPv4 address has two levels, its /24 standing for both wider ones).
sub prefix_keys {
    my ($call, @nets) = @_;
    my @levels = $nets[2] eq $nets[1] ? (0, 1) : (0, 1, 2);
    return map { [$_, ETCD_PREFIX . "n/$_/$nets[$_]/", ETCD_PREFIX . "n/$_/$nets[$_]/$call"] } @levels;
}

# Leases are shared: each node grants, ahead of time, one lease of each
# length (the expiry time; the hold time) per time slice, and every station
# that logs in through it during that slice hangs its keys on those. A lease
# for slice k is granted at g for (k + 1) x slice - g + its length, so a
# key put on it at any moment of the slice lives at least the full length
# and at most two slices more. A log-in thus costs one transaction, never a
# grant, and etcd keeps a few hundred leases instead of two per station.
# The beater grants them and writes them to RODIX_STATE; a worker that
# finds none for the current slice (the beater is behind) grants its own.
sub lease_slice { my ($seconds) = @_; my $s = int($seconds / 100); $s < 1 ? 1 : $s }

my $etcd;
sub grant_for_slice {
    my ($c, $seconds, $k) = @_;
    my $ttl = POSIX::ceil(($k + 1) * lease_slice($seconds) - mono()) + $seconds;
    my $r = etcd_call($c, '/v3/lease/grant', { TTL => $ttl });
    die "etcd: no lease\n" unless $r->{ID};
    return $r->{ID};
}

my (%slice_lease, %lost_lease, %ahead);
my @ahead_id = ('');
# The lease of $seconds for the current slice.
sub current_lease {
    my ($seconds) = @_;
    my $name = "$seconds " . int(mono() / lease_slice($seconds));
    return $slice_lease{$name} if $slice_lease{$name};
    my @st = stat "$STATE/register.leases";
    my $id = @st ? join(':', @st[0, 1, 7, 9]) : '';
    if ($id ne $ahead_id[0] && open(my $f, '<', "$STATE/register.leases")) {
        %ahead = map { /^(\d+ \d+) (\d+)$/ ? ($1 => $2) : () } <$f>;
        @ahead_id = ($id);
    }
    %slice_lease = () if keys %slice_lease > 16;
    my $lease = $ahead{$name};
    $lease = grant_for_slice($etcd, split ' ', $name) if !$lease || $lost_lease{$lease};
    return $slice_lease{$name} = $lease;
}

# A transaction built by $make from the current leases (of the expiry and
# the hold time); a lease etcd no longer has (the cluster was restored, say)
# is left for one of this worker's own.
sub lease_txn {
    my ($make, $batched) = @_;
    for my $try (1 .. 3) {
        my ($expiry, $holding) = (current_lease($EXPIRY), current_lease($HOLD));
        my $txn = $make->($expiry, $holding);
        my $r = ($batched && $try == 1 && committed($txn)) || eval { etcd_call($etcd, '/v3/kv/txn', $txn) };
        return $r if $r;
        die $@ unless $@ =~ /lease not found/i && $try < 3;
        $lost_lease{$_} = 1 for $expiry, $holding;
        %slice_lease = ();
    }
}

sub backoff { my ($try) = @_; Time::HiRes::sleep(rand(0.002 * ($try < 10 ? $try : 10))) }

sub cmp_value { my ($key, $value) = @_; { key => b64($key), target => 'VALUE', result => 'EQUAL', value => b64($value) } }
sub cmp_exists { my ($key) = @_; { key => b64($key), target => 'CREATE', result => 'GREATER', create_revision => 0 } }

# Registers or renews; returns an error answer, or nothing when accepted.
sub etcd_login {
    my ($call, $address, $nets, $info) = @_;
    my @keys = prefix_keys($call, @$nets);
    my $st_key = ETCD_PREFIX . "list/st/$call";
    my $hold_key = ETCD_PREFIX . "hold/$call";
    my $value = station_value($address, @$nets, $info, time);
    my @reads = (op_range($st_key), op_range($hold_key), map { op_count($_->[1]) } @keys);
    # The station and its prefix keys on the current expiry lease, the hold
    # on the current hold lease: a registration, or a renewal (the keys
    # exist already, so the counts stay).
    my $writes = sub {
        my ($expiry, $holding) = @_;
        return [op_put($st_key, $value, $expiry), op_put($hold_key, $nets->[0], $holding),
                map { op_put($_->[2], '', $expiry) } @keys];
    };
    # The usual log-in, a holder's repeat, in one exchange: while the hold
    # is this address's (or /64's) and the station is there, the station is
    # this address's too, with the same prefix keys (a takeover deletes the
    # station in the transaction that moves the hold, and both go together
    # otherwise). Anything else reads instead, in the same transaction.
    my $r = lease_txn(sub { { compare => [cmp_value($hold_key, $nets->[0]), cmp_exists($st_key)],
                              success => $writes->(@_), failure => \@reads } }, 1);
    return if $r->{succeeded};
    for my $try (1 .. TXN_TRIES) {
        my ($rev, $res) = ($r->{header}{revision}, $r->{responses});
        my ($st, $hold) = (range_kv($res->[0]), range_kv($res->[1]));
        my $old = $st ? parse_station(unb64($st->{value})) : undef;
        my $hold_net = $hold ? unb64($hold->{value}) : undef;
        my @cmp = (cmp_mod($st_key, 'EQUAL', $st ? $st->{mod_revision} : 0),
                   cmp_mod($hold_key, 'EQUAL', $hold ? $hold->{mod_revision} : 0));
        if ($old && $old->{net} eq $nets->[0]) {
            # The holder again (an IPv6 holder may have moved within its
            # /64), whose hold has lapsed, or that met a change: it takes
            # the hold again if nothing changed since the read.
            $r = lease_txn(sub { { compare => \@cmp, success => $writes->(@_), failure => \@reads } });
            return if $r->{succeeded};
            backoff($try);
            next;
        }
        return ('409 Conflict', 'text/plain', "callsign held by another address\n")
            if defined $hold_net && $hold_net ne $nets->[0];
        # A new registration, or a lapsed callsign taken over: it must fit
        # every prefix's share, and none of those counts may grow before it
        # is written.
        for my $k (@keys) {
            my $n = $res->[2 + $k->[0]]{response_range}{count} // 0;
            $n-- if $old && (($old->{qw(net mid wide)[$k->[0]]} // '') eq $nets->[$k->[0]]);
            return ('429 Too Many Requests', 'text/plain', "too many callsigns from this address or block\n")
                if $n >= $LIMITS[$k->[0]];
            push @cmp, cmp_created($k->[1], $rev + 1);
        }
        return ('503 Service Unavailable', 'text/plain', "register full\n")
            if !$old && $cache{total} >= $MAX_TOTAL;
        if ($old) {
            # Taken over: first the old registration goes and the hold
            # becomes this address's; then, on the next round, it registers
            # as a newcomer, so that its key's creation places it after
            # every station there is now.
            $r = lease_txn(sub { { compare => [@cmp[0, 1]], success => [
                op_delete($st_key), op_put($hold_key, $nets->[0], $_[1]),
                map { op_delete($_->[2]) } prefix_keys($call, @$old{qw(net mid wide)})], failure => \@reads } });
            if ($r->{succeeded}) { $r = etcd_call($etcd, '/v3/kv/txn', { success => \@reads }) }
            else { backoff($try) }
            next;
        }
        $r = lease_txn(sub { { compare => \@cmp, success => $writes->(@_), failure => \@reads } });
        return if $r->{succeeded};
        backoff($try);
    }
    die "etcd: $call kept changing\n";
}

sub etcd_logout {
    my ($call, $net) = @_;
    my $st_key = ETCD_PREFIX . "list/st/$call";
    my $hold_key = ETCD_PREFIX . "hold/$call";
    for my $try (1 .. TXN_TRIES) {
        my $r = etcd_call($etcd, '/v3/kv/txn', { success => [op_range($st_key), op_range($hold_key)] });
        my ($st, $hold) = (range_kv($r->{responses}[0]), range_kv($r->{responses}[1]));
        return unless $st || $hold;
        return ('403 Forbidden', 'text/plain', "callsign held by another address\n")
            if $hold && unb64($hold->{value}) ne $net;
        my $old = $st ? parse_station(unb64($st->{value})) : undef;
        my $t = etcd_call($etcd, '/v3/kv/txn', { compare =>
            [cmp_mod($st_key, 'EQUAL', $st ? $st->{mod_revision} : 0),
             cmp_mod($hold_key, 'EQUAL', $hold ? $hold->{mod_revision} : 0)], success =>
            [op_delete($st_key), op_delete($hold_key),
             ($old ? map { op_delete($_->[2]) } prefix_keys($call, @$old{qw(net mid wide)}) : ())] });
        return if $t->{succeeded};
        backoff($try);
    }
    die "etcd: $call kept changing\n";
}

# The list the watcher wrote, read again when it has changed, and whether
# the watcher has seen its node's heartbeat less than a second ago.
my @list_id = ('');
sub etcd_refresh {
    my $file = "$STATE/register.list";
    my @st = stat $file or die "rodix: no list from the watcher yet\n";
    my $id = join(':', @st[0, 1, 7, 9]);
    if ($id ne $list_id[0]) {
        open(my $f, '<:raw', $file) or die "rodix: $file: $!\n";
        local $/;
        my $text = <$f> // '';
        # "REVISION TOTAL ROWS STATIONS-LENGTH LIST-LENGTH", the two reply
        # bodies, the listed stations' times of writing for the page, and
        # "." to show it is whole.
        my $nl = index($text, "\n");
        my ($rev, $total, $listed, $slen, $llen) = substr($text, 0, $nl < 0 ? 0 : $nl) =~ /^(\d+) (\d+) (\d+) (\d+) (\d+)$/;
        die "rodix: $file is cut\n" unless defined $llen && substr($text, -2) eq ".\n"
            && $nl + 1 + $slen + $llen <= length($text) - 2;
        %cache = (key => "etcd $rev", total => $total, listed => $listed, rows => undef,
                  stations => substr($text, $nl + 1, $slen), list => substr($text, $nl + 1 + $slen, $llen),
                  walls => substr($text, $nl + 1 + $slen + $llen, -2));
        @list_id = ($id);
    }
    open(my $b, '<', "$STATE/register.beat") or die "rodix: no heartbeat seen yet\n";
    my ($seen) = split ' ', (<$b> // '');
    die "rodix: the register is not current\n"
        unless defined $seen && $seen =~ /^[\d.]+$/ && mono() - $seen < FRESH_SECONDS;
}

sub etcd_request {
    my ($action, $call, $address, $nets, $info) = @_;
    etcd_refresh();
    $etcd //= etcd_client(1.5);
    return etcd_login($call, $address, $nets, $info) if $action eq 'login';
    return etcd_logout($call, $nets->[0]) if $action eq 'logout';
    return;
}

# Writes $text to $file whole: readers see the old file or the new one.
sub write_whole {
    my ($file, $text) = @_;
    open(my $f, '>:raw', "$file.tmp") or die "rodix: $file.tmp: $!\n";
    print $f $text;
    close $f or die "rodix: $file.tmp: $!\n";
    rename("$file.tmp", $file) or die "rodix: $file: $!\n";
}

# The watcher: the whole list once, then every change from the watch;
# after a broken watch it goes on from the revision it had, on the next
# member, and reads everything again only when etcd no longer has that
# revision (compacted).
sub watcher {
    my ($node) = @_;
    my $c = etcd_client(3);
    my $prefix = ETCD_PREFIX . 'list/';
    my $st_prefix = $prefix . 'st/';
    my $beat_key = $prefix . "beat/$node";
    # %st: each station as parse_station gives it, with its place and its
    # record and list line ready made; @order: the calls in their order,
    # sorted again only when read whole ($resort): a new station's key is
    # the newest, so it goes last, and one gone is taken out ($gone);
    # @listed: the calls a reply lists, chosen again only when a station
    # comes or goes ($reorder), not when its information or address changes.
    my (%st, @order, @listed, $rev, $dirty, $resort, $gone, $reorder, $written);
    my $put = sub {
        my ($kv) = @_;
        my $key = unb64($kv->{key});
        if ($key eq $beat_key) {
            return unb64($kv->{value});
        }
        return unless index($key, $st_prefix) == 0;
        my $s = parse_station(unb64($kv->{value})) or return;
        # A station's place is its key's creation (a callsign taken over is
        # created anew).
        $s->{order} = $kv->{create_revision};
        my $call = substr($key, length $st_prefix);
        my $was = $st{$call};
        # A renewal that changes nothing listed (the usual one) leaves the
        # list as it is; its new time shows on the page with the next change.
        if ($was && !grep { $was->{$_} ne $s->{$_} } qw(address info order net mid wide)) {
            $was->{wall} = $s->{wall};
            return;
        }
        if (!$was) { push @order, $call }
        elsif (grep { $was->{$_} ne $s->{$_} } qw(order net mid wide)) { $resort = 1 }
        $reorder = 1 if !$was || $resort;
        @$s{qw(record line)} = ("#$call;$s->{address};$s->{info};\n", "$call;$s->{info};\n");
        $st{$call} = $s;
        $dirty = 1;
        return;
    };
    my $write = sub {
        if ($resort) {
            @order = sort { $st{$a}{order} <=> $st{$b}{order} || $a cmp $b } keys %st;
        } elsif ($gone) {
            # A callsign gone and registered anew is in twice: its new
            # place is the later.
            my %seen;
            @order = reverse grep { exists $st{$_} && !$seen{$_}++ } reverse @order;
        }
        if ($reorder || $resort || $gone) {
            my @level = qw(net mid wide);
            @listed = @order <= MAX_LISTED ? @order
                : @order[fair_choice(scalar @order, sub { $st{ $order[$_[0]] }{ $level[$_[1]] } })];
        }
        ($resort, $gone, $reorder) = (0, 0, 0);
        # The workers' replies ready made: a worker reads them when they
        # change, and a list that changes often would otherwise be rebuilt
        # by every worker each time. The page's rows are the records with
        # the times written after them.
        my $stations = join('', map { $st{$_}{record} } @listed);
        my $list = scalar(@listed) . ";\n" . join('', map { $st{$_}{line} } @listed);
        write_whole("$STATE/register.list", "$rev " . scalar(keys %st) . ' ' . scalar(@listed) . ' ' . length($stations)
            . ' ' . length($list) . "\n$stations$list" . join(' ', map { $st{$_}{wall} } @listed) . "\n.\n");
        ($dirty, $written) = (0, mono());
    };
    while (1) {
        if (!defined $rev) {
            (%st, @order) = ();
            $resort = 1;
            my $r = eval { etcd_call($c, '/v3/kv/range', { key => b64($prefix), range_end => b64(prefix_end($prefix)) }) };
            if (!$r) { print STDERR "rodix watcher: $@"; sleep 1; next }
            $put->($_) for @{ $r->{kvs} // [] };
            $rev = $r->{header}{revision};
            $write->();
        }
        my $buf = '';
        my $url = $c->{urls}[$c->{at}];
        my $lost;
        my $request = post_request($url, '/v3/watch', json()->encode({ create_request => {
            key => b64($prefix), range_end => b64(prefix_end($prefix)), start_revision => $rev + 1 } }));
        # A watch waits for changes; the heartbeat brings one five times a
        # second, so three seconds without a byte is a broken watch.
        eval {
            my $s = connect_to($url, 3);
            exchange_on($s, $request, mono() + 3, \my $got, { silence => 3, data => sub {
                $buf .= $_[0];
                die "rodix watcher: an answer without end\n" if length $buf > (64 << 20);
                while ((my $nl = index($buf, "\n")) >= 0) {
                    my $line = substr($buf, 0, $nl + 1, '');
                    my $m = eval { json()->decode($line) } or next;
                    my $res = $m->{result} // {};
                    if ($m->{error} || $res->{canceled} || ($res->{compact_revision} // 0) > 0) {
                        $lost = 1 if ($res->{compact_revision} // 0) > 0;
                        die "rodix watcher: watch ended\n";
                    }
                    my $beat;
                    for my $e (@{ $res->{events} // [] }) {
                        my $kv = $e->{kv} // next;
                        if (($e->{type} // '') eq 'DELETE') {
                            my $key = unb64($kv->{key});
                            $dirty = $gone = 1 if index($key, $st_prefix) == 0 && delete $st{substr($key, length $st_prefix)};
                        } else {
                            my $b = $put->($kv);
                            $beat = $b if defined $b;
                        }
                        $rev = $kv->{mod_revision} if $kv->{mod_revision} > $rev;
                    }
                    $rev = $res->{header}{revision} if !@{ $res->{events} // [] } && $res->{header}
                        && $res->{created} && $res->{header}{revision} > $rev;
                    # At most twenty lists a second, and always before a
                    # heartbeat says the list is current.
                    $write->() if $dirty && (defined $beat || mono() - ($written // 0) >= 0.05);
                    write_whole("$STATE/register.beat", "$beat $rev\n") if defined $beat;
                }
            } });
        };
        # The watch ended: go on from the next member.
        $c->{at} = ($c->{at} + 1) % @{ $c->{urls} };
        undef $rev if $lost;
        Time::HiRes::sleep(0.1);
    }
}

# The beater: the node's heartbeat key, with the monotonic time it was
# sent, and the node's shared leases for this time slice and the next.
sub beater {
    my ($node) = @_;
    my $c = etcd_client(1);
    my $key = ETCD_PREFIX . "list/beat/$node";
    my ($lease, $granted) = (0, 0);
    my %ahead; # "seconds slice" => lease
    while (1) {
        my $t = mono();
        eval {
            if (mono() - $granted > 5) {
                $lease = etcd_call($c, '/v3/lease/grant', { TTL => 30 })->{ID};
                $granted = mono();
            }
            etcd_call($c, '/v3/kv/put', { key => b64($key), value => b64(sprintf('%.3f', $t)), lease => $lease });
            1;
        } or do { $granted = 0 };
        my $changed;
        for my $seconds (sort { $a <=> $b } keys %{ { $EXPIRY => 1, $HOLD => 1 } }) {
            my $k = int(mono() / lease_slice($seconds));
            for my $name (grep { (split ' ')[0] == $seconds && (split ' ')[1] < $k } keys %ahead) {
                delete $ahead{$name};
                $changed = 1;
            }
            for my $name ("$seconds $k", "$seconds " . ($k + 1)) {
                next if $ahead{$name};
                my $id = eval { grant_for_slice($c, split ' ', $name) } or last;
                ($ahead{$name}, $changed) = ($id, 1);
            }
        }
        eval { write_whole("$STATE/register.leases", join('', map { "$_ $ahead{$_}\n" } sort keys %ahead)) } if $changed;
        my $rest = BEAT_SECONDS - (mono() - $t);
        Time::HiRes::sleep($rest) if $rest > 0;
    }
}

# ---- the committer ----------------------------------------------------------
#
# etcd's cost is per request far more than per key: a transaction of twenty
# renewals costs it little more than one. So a holder's repeat (the usual
# log-in) goes through the node's committer, which joins the repeats that
# arrive while its last transaction is out into one: their comparisons and
# writes together, and each one's reads on failure. When that fails, each
# repeat's comparisons are checked against its own reads: those that failed
# get the reads as their answer (the worker goes on as after its own failed
# transaction), the rest go again. A worker that cannot reach the committer
# sends its transaction itself.

use constant BATCH_MOST => 24;   # etcd takes at most 128 operations a branch

# Sends $txn through the committer; its answer, or nothing when there was none.
my $committer;
sub committed {
    my ($txn) = @_;
    my $line = json()->encode($txn) . "\n";
    if (!$committer) {
        require IO::Socket::UNIX;
        $committer = IO::Socket::UNIX->new(Type => Socket::SOCK_STREAM(), Peer => "$STATE/commit.sock") or return;
        binmode $committer;
    }
    my $answer = eval {
        # The committer's own wait on etcd, with time to spare.
        my $deadline = mono() + 6;
        my $off = 0;
        while ($off < length $line) {
            wait_for($committer, 1, $deadline);
            my $n = syswrite($committer, $line, length($line) - $off, $off);
            die "committer: $!\n" unless defined $n;
            $off += $n;
        }
        my $buf = '';
        while (index($buf, "\n") < 0) {
            wait_for($committer, 0, $deadline);
            my $n = sysread($committer, $buf, 65536, length $buf);
            die "committer closed\n" unless $n;
            die "committer: an answer without end\n" if length $buf > MAX_ANSWER;
        }
        json()->decode($buf);
    };
    # A broken connection is made again next time.
    undef $committer unless ref $answer eq 'HASH';
    return ref $answer eq 'HASH' && !$answer->{error} ? $answer : ();
}

# Whether the comparisons of $txn hold for the keys its failure reads found.
sub holds_for {
    my ($txn, $responses) = @_;
    my %kv;
    for my $r (@$responses) {
        $kv{$_->{key}} = $_ for @{ $r->{response_range}{kvs} // [] };
    }
    for my $c (@{ $txn->{compare} }) {
        my $kv = $kv{$c->{key}};
        if (($c->{target} // '') eq 'VALUE' && ($c->{result} // '') eq 'EQUAL') {
            return 0 unless $kv && ($kv->{value} // '') eq $c->{value};
        } elsif (($c->{target} // '') eq 'CREATE' && ($c->{result} // '') eq 'GREATER') {
            return 0 unless ($kv ? $kv->{create_revision} : 0) > $c->{create_revision};
        } else {
            return 0;
        }
    }
    return 1;
}

# Commits the transactions of @$batch as few as can be; returns their answers.
sub commit_batch {
    my ($c, $batch) = @_;
    my @answer;
    my @todo = (0 .. $#$batch);
    for my $round (1 .. 4) {
        last unless @todo;
        my @t = @$batch[@todo];
        my $r = eval { etcd_call($c, '/v3/kv/txn', @t == 1 ? $t[0] : {
            compare => [map { @{ $_->{compare} } } @t], success => [map { @{ $_->{success} } } @t],
            failure => [map { @{ $_->{failure} } } @t] }) };
        if (!$r) {
            $answer[$_] = { error => $@ =~ s/\n//r } for @todo;
            return @answer;
        }
        # A worker needs no more than that its transaction went through;
        # the answers to the joined writes would only lengthen its answer.
        if ($r->{succeeded}) {
            $answer[$_] = { succeeded => \1, header => $r->{header} } for @todo;
            return @answer;
        }
        if (@t == 1) {
            $answer[$todo[0]] = $r;
            return @answer;
        }
        my ($at, @again) = (0);
        for my $i (@todo) {
            my $n = @{ $batch->[$i]{failure} };
            my @mine = @{ $r->{responses} // [] }[$at .. $at + $n - 1];
            $at += $n;
            if (holds_for($batch->[$i], \@mine)) { push @again, $i }
            else { $answer[$i] = { succeeded => 0, header => $r->{header}, responses => \@mine } }
        }
        @todo = @again;
    }
    # Still meeting changes: each alone.
    for my $i (@todo) {
        $answer[$i] = eval { etcd_call($c, '/v3/kv/txn', $batch->[$i]) } || { error => $@ =~ s/\n//r };
    }
    return @answer;
}

sub committer {
    my $c = etcd_client(1.5);
    require IO::Socket::UNIX;
    my $path = "$STATE/commit.sock";
    unlink $path;
    my $listen = IO::Socket::UNIX->new(Type => Socket::SOCK_STREAM(), Local => $path, Listen => 64)
        or die "rodix committer: $path: $!\n";
    my (%peer, @queue); # fileno => [socket, buffer]; [fileno, transaction]
    while (1) {
        my $v = '';
        vec($v, fileno($listen), 1) = 1;
        vec($v, $_, 1) = 1 for keys %peer;
        select(my $ready = $v, undef, undef, @queue ? 0 : 1);
        if (vec($ready, fileno($listen), 1)) {
            my $s = $listen->accept;
            $peer{fileno($s)} = [$s, ''] if $s && keys %peer < 256;
        }
        for my $fd (grep { vec($ready, $_, 1) } keys %peer) {
            my $p = $peer{$fd};
            my $n = sysread($p->[0], $p->[1], 65536, length $p->[1]);
            if (!$n || length $p->[1] > MAX_ANSWER) { delete $peer{$fd}; next }
            while ((my $nl = index($p->[1], "\n")) >= 0) {
                my $t = eval { json()->decode(substr($p->[1], 0, $nl + 1, '')) };
                if (ref $t eq 'HASH' && ref $t->{compare} eq 'ARRAY' && ref $t->{success} eq 'ARRAY'
                    && ref $t->{failure} eq 'ARRAY') { push @queue, [$fd, $t] }
                else { delete $peer{$fd}; last }
            }
        }
        next unless @queue;
        # A batch within etcd's limits, and without two writes of one key.
        my (@batch, @later, %written);
        my $ops = 0;
        for my $q (@queue) {
            my $t = $q->[1];
            my @keys = map { ($_->{requestPut} // $_->{requestDeleteRange} // {})->{key} // '' } @{ $t->{success} };
            my $size = 0;
            $size = $_ > $size ? $_ : $size for map { scalar @{ $t->{$_} } } qw(compare success failure);
            if (@batch >= BATCH_MOST || $ops + $size > 128 || grep { $written{$_} } @keys) { push @later, $q; next }
            $written{$_} = 1 for @keys;
            $ops += $size;
            push @batch, $q;
        }
        @queue = @later;
        my @answers = commit_batch($c, [map { $_->[1] } @batch]);
        for my $i (0 .. $#batch) {
            my $p = $peer{$batch[$i][0]} or next;
            my $line = json()->encode($answers[$i]) . "\n";
            # Workers wait for their answer, so it goes at once; one that
            # does not take it is let go.
            my $ok = eval {
                my ($off, $deadline) = (0, mono() + 1);
                while ($off < length $line) {
                    wait_for($p->[0], 1, $deadline);
                    my $n = syswrite($p->[0], $line, length($line) - $off, $off) or die;
                    $off += $n;
                }
                1;
            };
            delete $peer{$batch[$i][0]} unless $ok;
        }
    }
}

# ---- requests -------------------------------------------------------------

my $request = $ETCD_URLS ne '' ? \&etcd_request : \&sqlite_request;

# One request; returns (status, content type, body).
sub handle {
    my ($path, $query, $address) = @_;
    my $text = 'text/plain';

    if ($path eq '/' || $path eq '/stations') {
        my @r = $request->('list');
        return @r if @r;
        return ('200 OK', 'text/html; charset=ISO-8859-1', page(page_rows()));
    }
    return ('404 Not Found', $text, "not found\n") unless $path eq '/cgi-bin/rodix.pl';

    my ($action, $call, $info);
    if ($query =~ /^list(?:&|$)/) {
        $action = 'list';
    } elsif ($query =~ /^call=([^&]*)&text=(.*)$/s) {
        # The text is everything after "text=": the client does not escape "&".
        ($call, $info) = (callsign(unescape($1)), unescape($2));
        $action = $info eq 'logout' ? 'logout' : 'login';
        # Too long an information text is cut, never refused.
        $info = clean($info, MAX_INFO);
        # A callsign is the station's key: one that is not in its one form is
        # refused rather than altered into someone else's.
        return ('400 Bad Request', $text, "bad callsign\n") unless defined $call;
    } else {
        return ('400 Bad Request', $text, "bad request\n");
    }
    my $nets = [prefixes($address)];
    my @answer = $request->($action, $call, $address, $nets, $info);
    return @answer if @answer;
    return ('200 OK', $text, $cache{list}) if $action eq 'list';
    return ('200 OK', $text, station_body($call, $action eq 'login' ? "#$call;$address;$info;\n" : undef));
}

# The page's rows are [call, address, info, seen]: register seconds for
# SQLite; for the shared register the system's clock at the last log-in the
# watcher has seen when it last wrote the list, where only the page's
# minutes depend on it (never below 0).
sub page {
    my ($rows) = @_;
    my $now = $ETCD_URLS ne '' ? time : register_now();
    my $n = scalar @$rows;
    my $body = join('', map {
        my $min = int(($now - $_->[3]) / 60);
        $min = 0 if $min < 0;
        '<tr><td class="c">' . html($_->[0]) . '</td><td>' . html($_->[2]) . "</td><td class=\"m\">$min</td></tr>\n"
    } @$rows);
    $body = qq{<tr><td colspan="3">No stations on line</td></tr>\n} if $n == 0;
    return <<HTML;
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="ISO-8859-1">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="refresh" content="60">
<title>Stations on line</title>
<style>
body { font-family: sans-serif; margin: 0.5em; }
h1 { font-size: 1.3em; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.3em 0.5em; border-bottom: 1px solid #ccc; vertical-align: top; }
td { overflow-wrap: anywhere; }
td.c { font-weight: bold; white-space: nowrap; }
td.m, th.m { text-align: right; white-space: nowrap; }
</style>
</head>
<body>
<h1>Stations on line: $n</h1>
<table>
<tr><th>Callsign</th><th>Information</th><th class="m">Minutes</th></tr>
$body</table>
<p>Minutes since each station last logged in. This page refreshes itself every minute.</p>
</body>
</html>
HTML
}

# ---- serving ------------------------------------------------------------

if (@ARGV >= 2 && $ARGV[0] eq '--serve') {
    require FCGI;
    my $path = $ARGV[1];
    unlink $path;
    my $socket = FCGI::OpenSocket($path, 256) or die "rodix: cannot listen on $path\n";
    chmod 0600, $path;
    open(my $log, '>&', \*STDERR) or die;
    $log->autoflush(1);
    my $master = $$;
    # With the shared register, the node's name in its heartbeat key.
    my $node = sprintf('%s-%d-%d', (POSIX::uname())[1], $$, int(rand(1e9)));
    my %kids; # pid => what it does
    my $start = sub {
        my ($role) = @_;
        my $pid = fork;
        if (defined $pid && $pid == 0) {
            $SIG{TERM} = $SIG{INT} = 'DEFAULT';
            # A peer gone mid-write (an etcd member killed, a worker that
            # gave up waiting) is an error to handle, not the end.
            $SIG{PIPE} = 'IGNORE';
            die_with_parent($master);
            if ($role eq 'watcher') { watcher($node) }
            elsif ($role eq 'beater') { beater($node) }
            elsif ($role eq 'committer') { committer() }
            else { serve($socket, $log) }
            exit 0;
        }
        $kids{$pid} = $role if $pid;
    };
    if ($ETCD_URLS ne '') {
        # No list is served before the watcher has written one.
        unlink "$STATE/register.list", "$STATE/register.beat", "$STATE/register.leases",
            "$STATE/commit.sock";
        $start->('watcher');
        $start->('beater');
        $start->('committer');
    }
    $start->('worker') for 1 .. $WORKERS;
    # A process that dies is replaced; the register needs no repair, since
    # every change is one transaction. TERM ends them all.
    # The service also ends with its parent (run.sh's keeper), should that
    # go without a word.
    my $parent = getppid;
    $SIG{TERM} = $SIG{INT} = sub { kill 'TERM', keys %kids; exit 0 };
    while (getppid == $parent) {
        my $gone = waitpid(-1, POSIX::WNOHANG());
        if ($gone > 0 && exists $kids{$gone}) {
            $start->(delete $kids{$gone});
        }
        select(undef, undef, undef, 0.5);
    }
    kill 'TERM', keys %kids;
    exit 0;
}
die "usage: $0 --init FILE | --serve SOCKET\n";

# A child goes with its parent, even one killed outright: the service
# started in its place listens on a new socket, and a worker left behind
# would wait on the old one for good (a watcher would feed a list no one
# reads).
sub die_with_parent {
    my ($master) = @_;
    eval { require 'syscall.ph'; syscall(SYS_prctl(), 1, POSIX::SIGTERM()) }; # PR_SET_PDEATHSIG
    POSIX::_exit(0) if getppid != $master;
}

sub serve {
    my ($socket, $log) = @_;
    my %env;
    my $req = FCGI::Request(\*STDIN, \*STDOUT, \*STDERR, \%env, $socket);
    $dbh = open_register() if $ETCD_URLS eq '';
    while ($req->Accept() >= 0) {
        # The query as the client sent it. REQUEST_URI keeps a "#" of the
        # information text, which a server would take for a fragment.
        my $uri = $env{REQUEST_URI} // '';
        my ($path, $query) = $uri =~ /^([^?]*)(?:\?(.*))?$/s ? ($1, $2 // '') : ('', '');
        my $address = clean($env{REMOTE_ADDR} // '', MAX_ADDRESS);
        my @r = eval { handle($path, $query, $address) };
        if ($@) {
            my $err = $@;
            $err =~ s/[\r\n]+/ /g;
            print $log "rodix: $err\n";
            @r = ('503 Service Unavailable', 'text/plain', "service trouble\n");
            # A broken connection is opened again for the next request.
            $dbh = eval { open_register() } || $dbh if $ETCD_URLS eq '';
        }
        binmode STDOUT;
        # The length lets a client tell a whole reply from one cut short.
        my $length = do { use bytes; length $r[2] };
        print "Status: $r[0]\r\nContent-Type: $r[1]\r\nContent-Length: $length\r\n"
            . "Cache-Control: no-cache\r\n\r\n$r[2]";
        $req->Finish();
    }
}
