// Erase and unerase: the Erase command of the view window toggles the
// deletion flag of the highlighted card's record. Nothing is removed until
// the table is packed; index keys are not touched either way.
#pragma once

// Erases the card in the stack's slot (an index into the slots) when it is
// not erased, brings it back when it is. On failure shows "DELETE FAILED"
// or "RECALL FAILED" with the engine code and waits for a key; the record
// and the slot stay as they were. Returns 1 done / 0 failed.
int erase_or_unerase(int slot);
