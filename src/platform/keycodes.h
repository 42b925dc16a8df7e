// PC key codes: the character code of an ordinary key, or the PC keyboard's
// scan code shifted left by 8 for an extended key. The terminal back end
// produces them and every screen compares against them.
#pragma once

enum KeyCode : int {
  kKeyBackspace = 8,
  kKeyTab = 9,
  kKeyEnter = 13,
  kKeyEsc = 27,
  kKeyShiftTab = 0x0F00,
  kKeyF1 = 0x3B00,
  kKeyF2 = 0x3C00,
  kKeyF3 = 0x3D00,
  kKeyF4 = 0x3E00,
  kKeyF5 = 0x3F00,
  kKeyF6 = 0x4000,
  kKeyF7 = 0x4100,
  kKeyF8 = 0x4200,
  kKeyF9 = 0x4300,
  kKeyF10 = 0x4400,
  kKeyHome = 0x4700,
  kKeyUp = 0x4800,
  kKeyPgUp = 0x4900,
  kKeyLeft = 0x4B00,
  kKeyRight = 0x4D00,
  kKeyEnd = 0x4F00,
  kKeyDown = 0x5000,
  kKeyPgDn = 0x5100,
  kKeyIns = 0x5200,
  kKeyDel = 0x5300,
  kKeyShiftF1 = 0x5400,  // Shift-F1 .. Shift-F10 are 0x5400 .. 0x5D00
  kKeyF11 = 0x8500,
  kKeyF12 = 0x8600,
};

// Alt-letter: the PC scan code of the letter shifted left by 8 (Alt-D 0x2000);
// 0 for anything but a letter.
int alt_key_code(char letter);
