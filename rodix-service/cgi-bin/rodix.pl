#!/usr/bin/perl
# The station directory: a long-lived FastCGI service behind the front server
# (see run.sh) that keeps the register of the stations on line in an SQLite
# file and answers the client's three requests and a page for browsers.
#
#   ?call=CALL&text=INFO    log in (or again): register, answer with stations
#   ?call=CALL&text=logout  log out: remove, answer with the stations left
#   ?list                   answer with the stations, without addresses
#   / or /stations          an HTML page of the stations (no addresses)
#
# Station replies are "#call;address;info;" records; list replies are lines
# "call;info;" after a count line "N;". Fields never hold ";" or control
# characters, so every reply keeps to the grammar the client reads.
#
# Anything that is not a success (bad request, callsign held by another
# address, too many callsigns from one address, full register, database
# trouble) is answered with an error status and no record; the front server
# turns every error status into a connection closed without a reply, which
# every client reads as a directory failure, never as an empty list.
#
#   rodix.pl --init FILE       make the register (WAL mode), then exit
#   rodix.pl --serve SOCKET    serve FastCGI on a Unix socket
#
# Environment (run.sh passes them on; all are whole numbers of seconds or
# counts, and only the tests and the benchmark change them):
#   RODIX_DB                    the register's file
#   RODIX_EXPIRY_SECONDS        a station not seen this long is forgotten (600)
#   RODIX_HOLD_SECONDS          how long a callsign stays with its address
#                               after its last log-in (400, at most the expiry)
#   RODIX_CALLS_PER_ADDRESS     callsigns one address (IPv6: one /64) may hold (4)
#   RODIX_MAX_STATIONS          the most stations the register takes (20000)
#   RODIX_WORKERS               service processes (2)
use strict;
use warnings;
use DBI;
use POSIX ();
use Socket qw(AF_INET6 inet_pton);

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
my $PER_NET   = setting('RODIX_CALLS_PER_ADDRESS', 4);
my $MAX_TOTAL = setting('RODIX_MAX_STATIONS', 20000);
my $WORKERS   = setting('RODIX_WORKERS', 2);
$WORKERS = 1 if $WORKERS < 1;
$WORKERS = 16 if $WORKERS > 16;

sub open_register {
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
    # "net" is what ownership and the per-address count go by: the IPv4
    # address, or the /64 of an IPv6 address. "since" orders the list: the
    # longest-registered stations come first, so newcomers, a flood among
    # them, can never push them off the rows a client shows.
    $dbh->do(q{CREATE TABLE IF NOT EXISTS register (
        call      TEXT PRIMARY KEY,
        address   TEXT NOT NULL,
        net       TEXT NOT NULL,
        info      TEXT NOT NULL,
        since     INTEGER NOT NULL,
        last_seen INTEGER NOT NULL)});
    $dbh->do('CREATE INDEX IF NOT EXISTS register_net ON register (net)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_seen ON register (last_seen)');
    $dbh->do('CREATE INDEX IF NOT EXISTS register_order ON register (since, call)');
    # Bumped whenever what a reply lists changes, so the replies, built once,
    # serve until then.
    $dbh->do('CREATE TABLE IF NOT EXISTS generation (n INTEGER NOT NULL)');
    $dbh->do('INSERT INTO generation SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM generation)');
    # The register of the CGI script before: its log-ins last ten minutes and
    # are repeated within three, so it is simply left behind.
    $dbh->do('DROP TABLE IF EXISTS stations');
}

if (@ARGV && $ARGV[0] eq '--init') {
    $DB_FILE = $ARGV[1] if defined $ARGV[1];
    my $dbh = open_register();
    $dbh->do('PRAGMA journal_mode=WAL');
    create_schema($dbh);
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

# The network an address counts in: an IPv4 address itself (an IPv4-mapped
# IPv6 address too), an IPv6 address its /64, since one subscriber gets a
# whole /64 and could otherwise register without end.
sub net_of {
    my ($address) = @_;
    return $1 if $address =~ /^(?:::ffff:)?(\d{1,3}(?:\.\d{1,3}){3})$/i;
    my $bin = inet_pton(AF_INET6, $address);
    return $address unless defined $bin && length $bin == 16;
    return unpack('H16', $bin) . '/64';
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

# ---- the register -------------------------------------------------------

my $dbh;
my $last_purge = 0;
# The replies as last built: generation, station records, list lines, and
# each listed callsign's position.
my %cache = (generation => -1);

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

sub refresh_cache {
    my ($gen) = $dbh->selectrow_array('SELECT n FROM generation');
    return if $gen == $cache{generation};
    my $rows = $dbh->selectall_arrayref(
        'SELECT call, address, info FROM register ORDER BY since, call LIMIT ?', undef, MAX_LISTED);
    my (@records, @lines, %pos);
    for my $r (@$rows) {
        $pos{$r->[0]} = scalar @records;
        push @records, "#$r->[0];$r->[1];$r->[2];\n";
        push @lines, "$r->[0];$r->[2];\n";
    }
    %cache = (generation => $gen, records => \@records, pos => \%pos,
              stations => join('', @records),
              list => scalar(@lines) . ";\n" . join('', @lines));
}

# The station-format body. A station that has just logged in is always in it,
# with the address it came from: the program learns its public address there.
sub station_body {
    my ($call, $address, $info) = @_;
    return $cache{stations} if !defined $call || exists $cache{pos}{$call};
    my @records = @{ $cache{records} };
    splice(@records, MAX_LISTED - 1) if @records >= MAX_LISTED;
    return join('', @records, "#$call;$address;$info;\n");
}

# One request; returns (status, content type, body).
sub handle {
    my ($path, $query, $address) = @_;
    my $net = net_of($address);
    my $now = time;
    my $text = 'text/plain';

    if ($path eq '/' || $path eq '/stations') {
        my $rows = $dbh->selectall_arrayref(
            'SELECT call, info, last_seen FROM register WHERE last_seen >= ? ORDER BY since, call LIMIT ?',
            undef, $now - $EXPIRY, MAX_LISTED);
        return ('200 OK', 'text/html; charset=ISO-8859-1', page($rows, $now));
    }
    return ('404 Not Found', $text, "not found\n") unless $path eq '/cgi-bin/rodix.pl';

    my ($action, $call, $info);
    if ($query =~ /^list(?:&|$)/) {
        $action = 'list';
    } elsif ($query =~ /^call=([^&]*)&text=(.*)$/s) {
        # The text is everything after "text=": the client does not escape "&".
        ($call, $info) = (unescape($1), unescape($2));
        $call =~ s/ //g;
        $action = $info eq 'logout' ? 'logout' : 'login';
        # Too long an information text is cut, never refused.
        $info = clean($info, MAX_INFO);
        # A callsign is the station's key: one that would need changing to
        # fit the grammar is refused rather than altered into someone else's.
        return ('400 Bad Request', $text, "bad callsign\n")
            if $call eq '' || $call =~ /[;\x00-\x1F\x7F]/;
        $call = substr($call, 0, MAX_CALL);
    } else {
        return ('400 Bad Request', $text, "bad request\n");
    }

    $dbh->begin_work;
    my @answer = eval {
        purge($now);
        my @r;
        if ($action eq 'login') {
            @r = login($call, $address, $net, $info, $now);
        } elsif ($action eq 'logout') {
            @r = logout($call, $net, $now);
        }
        refresh_cache() unless @r;
        $dbh->commit;
        @r;
    };
    if ($@) {
        my $err = $@;
        eval { $dbh->rollback };
        die $err;
    }
    return @answer if @answer;
    return ('200 OK', $text, $cache{list}) if $action eq 'list';
    return ('200 OK', $text, station_body($action eq 'login' ? ($call, $address, $info) : ()));
}

# Registers or renews; returns an error answer, or nothing when accepted.
sub login {
    my ($call, $address, $net, $info, $now) = @_;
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
    # Every callsign this address has on the list counts, a lapsed one too:
    # it is listed until it expires, so counting only held ones would let an
    # address be listed with twice its share.
    my ($listed) = $dbh->selectrow_array(
        'SELECT count(*) FROM register WHERE net = ? AND call <> ? AND last_seen >= ?',
        undef, $net, $call, $now - $EXPIRY);
    return ('429 Too Many Requests', 'text/plain', "too many callsigns from this address\n")
        if $listed >= $PER_NET;
    my ($total) = $dbh->selectrow_array('SELECT count(*) FROM register');
    return ('503 Service Unavailable', 'text/plain', "register full\n")
        if !$row && $total >= $MAX_TOTAL;
    $dbh->do('INSERT OR REPLACE INTO register (call, address, net, info, since, last_seen) VALUES (?, ?, ?, ?, ?, ?)',
        undef, $call, $address, $net, $info, $now, $now);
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
sub logout {
    my ($call, $net, $now) = @_;
    my $row = $dbh->selectrow_arrayref('SELECT net, last_seen FROM register WHERE call = ?', undef, $call);
    return unless $row;
    return ('403 Forbidden', 'text/plain', "callsign held by another address\n")
        if $row->[0] ne $net && held($row->[1], $now);
    $dbh->do('DELETE FROM register WHERE call = ?', undef, $call);
    bump();
    return;
}

sub page {
    my ($rows, $now) = @_;
    my $n = scalar @$rows;
    my $body = join('', map {
        my $min = int(($now - $_->[2]) / 60);
        '<tr><td class="c">' . html($_->[0]) . '</td><td>' . html($_->[1]) . "</td><td class=\"m\">$min</td></tr>\n"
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
    my @kids;
    for (1 .. $WORKERS) {
        my $pid = fork // die "rodix: fork: $!\n";
        if ($pid == 0) { worker($socket, $log, $master) }
        push @kids, $pid;
    }
    # A worker that dies is replaced; the register needs no repair, since
    # every change is one transaction. TERM ends them all.
    # The service also ends with its parent (run.sh's keeper), should that
    # go without a word.
    my $parent = getppid;
    $SIG{TERM} = $SIG{INT} = sub { kill 'TERM', @kids; exit 0 };
    while (getppid == $parent) {
        my $gone = waitpid(-1, POSIX::WNOHANG());
        if ($gone > 0) {
            @kids = grep { $_ != $gone } @kids;
            my $pid = fork;
            if (defined $pid && $pid == 0) { worker($socket, $log, $master) }
            push @kids, $pid if $pid;
        }
        select(undef, undef, undef, 0.5);
    }
    kill 'TERM', @kids;
    exit 0;
}
die "usage: $0 --init FILE | --serve SOCKET\n";

# A worker goes with its parent, even one killed outright: the service
# started in its place listens on a new socket, and a worker left behind
# would wait on the old one for good.
sub worker {
    my ($socket, $log, $master) = @_;
    $SIG{TERM} = $SIG{INT} = 'DEFAULT';
    eval { require 'syscall.ph'; syscall(SYS_prctl(), 1, POSIX::SIGTERM()) }; # PR_SET_PDEATHSIG
    POSIX::_exit(0) if getppid != $master;
    serve($socket, $log);
    exit 0;
}

sub serve {
    my ($socket, $log) = @_;
    my %env;
    my $req = FCGI::Request(\*STDIN, \*STDOUT, \*STDERR, \%env, $socket);
    $dbh = open_register();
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
            $dbh = eval { open_register() } || $dbh;
        }
        binmode STDOUT;
        print "Status: $r[0]\r\nContent-Type: $r[1]\r\nCache-Control: no-cache\r\n\r\n$r[2]";
        $req->Finish();
    }
}
