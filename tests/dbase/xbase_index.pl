#!/usr/bin/perl
# Reads an index file with XBase::Index.
#   walk FILE: prints every entry in order as "hexkey recno".
#   seek FILE: for each hex key on standard input prints the entry a seek
#              finds as "hexkey recno", or "none".
# Exits 3 when XBase::Index is missing.
use strict;
use warnings;

eval { require XBase::Index; 1 } or do { print "XBase::Index is not installed\n"; exit 3; };
my ($mode, $file) = @ARGV;
my $index = XBase::Index->new($file) or die XBase::Index->errstr;
if ($mode eq 'walk') {
    $index->prepare_select;
    while (my ($key, $recno) = $index->fetch) {
        print unpack('H*', $key), " $recno\n";
    }
} else {
    while (my $line = <STDIN>) {
        chomp $line;
        $index->prepare_select_eq(pack('H*', $line));
        my ($key, $recno) = $index->fetch;
        print defined $recno ? unpack('H*', $key) . " $recno\n" : "none\n";
    }
}
