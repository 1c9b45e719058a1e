#!/usr/bin/perl
# The directory's page for browsers, in headless Chromium: the stations with
# their information and minutes, never an address, a hostile information
# text shown as text, a page that refreshes itself and fits a phone.
#   test_directory_page.pl SERVICE_DIR [SCREENSHOT.png]
# With SCREENSHOT the page, as a phone shows it, is saved there too (the
# README's picture comes from this).
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Socket::IP;
use POSIX qw(:sys_wait_h);
use Test::More;
use Time::HiRes qw(sleep time);

my ($service_dir, $screenshot) = @ARGV;
die "usage: $0 SERVICE_DIR [SCREENSHOT.png]\n" unless $service_dir;
my ($chromium) = grep { -x } map { ("$_/chromium", "$_/chromium-browser") } split(/:/, $ENV{PATH}), '/usr/bin';
unless ($chromium) {
    print "1..0 # SKIP chromium is not installed (scripts/setup.sh installs it)\n";
    exit 77;
}
unless (grep { -x "$_/nginx" } split(/:/, $ENV{PATH}), '/usr/sbin') {
    print "1..0 # SKIP nginx is not installed (scripts/setup.sh installs it)\n";
    exit 77;
}

my $data = tempdir(CLEANUP => 1);
my $port = do {
    my $s = IO::Socket::IP->new(LocalHost => '127.0.0.1', LocalPort => 0, Listen => 1) or die $!;
    $s->sockport;
};
my $pid = fork // die;
if ($pid == 0) {
    setpgrp(0, 0);
    open STDOUT, '>', "$data/run.out";
    open STDERR, '>&', \*STDOUT;
    exec 'sh', "$service_dir/run.sh", $port, "$data/d" or POSIX::_exit(127);
}
END { if ($pid) { kill 'TERM', -$pid; waitpid($pid, 0) } }

sub login {
    my ($call, $text, $from) = @_;
    $text =~ s/ /%20/g; # as the client sends it: nothing else escaped
    my $s = IO::Socket::IP->new(PeerHost => '127.0.0.1', PeerPort => $port, LocalHost => $from, Timeout => 5)
        or return '';
    print $s "GET /cgi-bin/rodix.pl?call=$call&text=$text HTTP/1.0\nREFERER: 80\nHost: localhost\n\n";
    local $/;
    return <$s> // '';
}

my $deadline = time + 15;
sleep 0.1 until login('QZB', 'first', '127.0.0.2') =~ /^HTTP/ || time > $deadline;

my $hostile = q{<script>document.title='owned'</script><img src=x onerror="document.title='img'">&amp; "x"};
like(login('QZB', 'Pictures all day', '127.0.0.2'), qr/#QZB;/, 'a station');
like(login('EVIL', $hostile, '127.0.0.3'), qr/#EVIL;/, 'a station with a hostile information text');

my $profile = tempdir(CLEANUP => 1);
my @browser = ($chromium, '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
               '--disable-dev-shm-usage', "--user-data-dir=$profile", '--virtual-time-budget=2000');

for my $path ('/', '/stations') {
    my $dom = `'$browser[0]' @browser[1 .. $#browser] --dump-dom 'http://127.0.0.1:$port$path' 2>/dev/null`;
    like($dom, qr{<title>Stations on line</title>}, "$path: the page's own title, no script ran");
    like($dom, qr{<td class="c">QZB</td><td>Pictures all day</td><td class="m">0</td>}, "$path: callsign, information, minutes");
    # Shown as text: the browser gives it back escaped, and made no element of
    # it (the ";" became "," as in every reply).
    like($dom, qr{<td>&lt;script&gt;document\.title='owned'&lt;/script&gt;&lt;img src=x onerror="document\.title='img'"&gt;&amp;amp, "x"</td>},
         "$path: the hostile text is text");
    unlike($dom, qr{<script|<img}i, "$path: no script or picture element");
    unlike($dom, qr{127\.0\.0\.}, "$path: no address");
    like($dom, qr{<meta http-equiv="refresh" content="\d+">}, "$path: refreshes itself");
    like($dom, qr{<meta name="viewport" content="width=device-width}, "$path: sized for a phone");
}

# The page as a phone shows it; for the README with a few more stations.
if ($screenshot) {
    my $n = 10;
    login($_->[0], $_->[1], '127.0.0.' . $n++) for
        ['QZC', 'Testing 512x384 pictures, 73'], ['QZD', 'Club station, QTH Lakeside'],
        ['QZE', 'Auto Respond on: send me a test card'], ['QZF', 'Monitoring, back in 10 minutes'];
}
my $png = $screenshot // "$data/page.png";
system("'$chromium' @browser[1 .. $#browser] --hide-scrollbars --window-size=412,640 --screenshot='$png' "
       . "'http://127.0.0.1:$port/' >/dev/null 2>&1");
ok(-s $png && -s $png > 2000, 'a screenshot of the page');

done_testing();
