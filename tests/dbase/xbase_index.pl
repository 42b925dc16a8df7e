#!/usr/bin/perl
# Reads index files with XBase::Index.
#   walk FILE: prints every entry in order as "hexkey recno".
#   seek FILE: for each hex key on standard input prints the entry a seek
#              finds as "hexkey recno", or "none".
#   show FILE[=KEY] ...: for each file a line with its key expression and
#              key length, every entry in order as "KEY RECNO", and with
#              =KEY the entry a seek for KEY finds, as "seek KEY RECNO".
# Exits 3 when XBase::Index is missing.
use strict;
use warnings;

eval { require XBase::Index; 1 } or do { print "XBase::Index is not installed\n"; exit 3; };
my $mode = shift @ARGV;

sub open_index {
    my ($file) = @_;
    return XBase::Index->new($file) || die "cannot open $file: " . XBase::Index->errstr;
}

if ($mode eq 'walk') {
    my $index = open_index($ARGV[0]);
    $index->prepare_select;
    while (my ($key, $recno) = $index->fetch) {
        print unpack('H*', $key), " $recno\n";
    }
} elsif ($mode eq 'seek') {
    my $index = open_index($ARGV[0]);
    while (my $line = <STDIN>) {
        chomp $line;
        $index->prepare_select_eq(pack('H*', $line));
        my ($key, $recno) = $index->fetch;
        print defined $recno ? unpack('H*', $key) . " $recno\n" : "none\n";
    }
} elsif ($mode eq 'show') {
    for my $arg (@ARGV) {
        my ($file, $seek) = split /=/, $arg, 2;
        my $index = open_index($file);
        print "$index->{'key_string'} $index->{'key_length'}\n";
        $index->prepare_select;
        while (my ($key, $recno) = $index->fetch) {
            print "$key $recno\n";
        }
        if (defined $seek) {
            $index->prepare_select_eq($seek);
            my ($key, $recno) = $index->fetch;
            print "seek $seek ", (defined $recno ? $recno : "none"), "\n";
        }
    }
} else {
    die "usage: xbase_index.pl walk|seek FILE | show FILE[=KEY] ...\n";
}
