#!/usr/bin/perl
# png-to-ico.pl <icon.png> <icon.ico>: an icon file holding the PNG picture as its only image (the form
# Windows reads for pictures of up to 256x256 pixels).
use strict;
use warnings;

my ($png_path, $ico_path) = @ARGV;
die "usage: png-to-ico.pl <icon.png> <icon.ico>\n" unless defined $ico_path;
open(my $in, '<:raw', $png_path) or die "$png_path: $!\n";
my $png = do { local $/; <$in> };
close($in);
die "$png_path: not a PNG picture\n" unless substr($png, 0, 8) eq "\x89PNG\r\n\x1a\n" && substr($png, 12, 4) eq 'IHDR';
my ($width, $height) = unpack('NN', substr($png, 16, 8));
die "$png_path: ${width}x${height} is larger than an icon (256x256)\n" if $width > 256 || $height > 256;

# ICONDIR (reserved, type 1 = icon, one image), then its ICONDIRENTRY (256 is written as 0), then the PNG.
my $header = pack('vvv', 0, 1, 1);
my $entry = pack('CCCCvvVV', $width % 256, $height % 256, 0, 0, 1, 32, length($png), 6 + 16);
open(my $out, '>:raw', $ico_path) or die "$ico_path: $!\n";
print $out $header, $entry, $png;
close($out) or die "$ico_path: $!\n";
