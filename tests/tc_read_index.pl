#!/usr/bin/perl
# Prints dBASE III index files the way Perl's XBase::Index reads them.
# Usage: tc_read_index.pl FILE[=KEY] ...
# For each file: a line with its key expression and key length, every
# (key, record number) pair in index order as "KEY RECNO", and with =KEY
# the pair a seek for KEY finds, as "seek KEY RECNO".
use strict;
use warnings;
use XBase::Index;

for my $arg (@ARGV) {
    my ($file, $seek) = split /=/, $arg, 2;
    my $index = XBase::Index->new($file) or die "cannot open $file: " . XBase::Index->errstr;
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
