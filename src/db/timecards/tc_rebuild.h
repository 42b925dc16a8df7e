// Whole-file rebuilds of the timecard database: the four permanent indexes
// built bottom up from the table's keys (ndx_build), and the replacement of
// a set of database files by new ones written beside them.
//
// A replacement is made safe against a crash in the middle of its renames
// by a marker file PACKDONE.$$$ in the DATA folder: it is written (and
// synced) only once every new file is complete on disk, the renames follow,
// and the marker goes last. An open of the database that finds the marker
// finishes the renames first (tc_finish_replacement), so the files are
// always all old or all new. The marker names nothing: the new files have
// fixed names (kTcReplacements), and only those are ever renamed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db/status.h"

struct Timecard;

// One card's key material: what its four index keys are built from.
struct TcKeyCard {
  std::int32_t recno = 0;  // record number in the table
  int employee = 0;
  char date[8] = {};  // WORKDATE (8 characters, blank-filled)
  int client = 0, project = 0, task = 0;
};

// The key material of card as record recno: what pack and rebuild build
// its four keys from.
TcKeyCard tc_key_card(const Timecard& card, std::int32_t recno);

// The same into out (a slot of a vector of them, say), not through a copy.
void tc_key_card_into(const Timecard& card, std::int32_t recno, TcKeyCard& out);

// The same from a record's text (kTcRecordText bytes) without the card:
// tc_key_card of the card tc_parse_record reads from it.
TcKeyCard tc_key_card_of_record(const char* text, std::int32_t recno);

// The record text (kTcRecordText bytes, no terminator) tc_record_text
// writes for the card tc_parse_record reads from text, without the card:
// each number within its width, the date up to a NUL, the memo field kept
// only where it names a block (else NULs). True when it names one.
bool tc_normal_record(const char* text, char* out);

// tc_normal_record's text with the export flag set: what tc_record_text
// writes for that card once exported, without parsing it into a card.
void tc_exported_record(const char* text, char* out);

// Whether the card tc_parse_record reads from text has its export flag
// set, without parsing it into a card.
bool tc_record_exported(const char* text);

// The names of the new files a replacement renames, in DATA, and the files
// they replace: the table, the notes file and the four indexes.
struct TcReplacement {
  const char* temp_name;
  const char* final_name;
};
inline constexpr int kTcReplacementCount = 6;
extern const TcReplacement kTcReplacements[kTcReplacementCount];
inline constexpr const char* kTcReplaceMarker = "PACKDONE.$$$";

// Writes the named permanent indexes (bit i = index i of index_slots) for
// cards to the given host paths (one per index; unused bits' paths are
// ignored), each synced. Stops at the first failure and gives it.
[[nodiscard]] DbStatus tc_write_index_files(const std::vector<TcKeyCard>& cards, unsigned which,
                                            const std::string (&host_paths)[4]);

// Rebuilds the named permanent indexes of the open database from the table
// (erased cards included, as the indexes always hold them): each is built
// under a temporary name, synced, and renamed over its file; the slot's
// handle (closed first when open) is opened again on the new file and its
// key_count set. On failure the temporaries are removed, the old index
// files of the indexes not yet replaced stay, and every named index is
// opened again; the first failure is returned. Ok for which = 0. Needs
// tc_table open. Writes still pending are committed first (a failed
// commit is returned at once), and the new files are tracked by the
// rollback journal like the old ones.
[[nodiscard]] DbStatus tc_rebuild_indexes(unsigned which);

// Commits what is pending together with the named indexes built anew from
// the table (its pending records included): the new index contents are
// written over the open index files through the rollback journal, so the
// records and their keys reach the disk as one commit, whatever stops it.
// An index file longer than its new contents keeps its length, the pages
// past the new page count zeroed.
// On a failed commit every file is as after the last commit and every
// handle open again on it (as tc_commit_save leaves them). Without the
// journal: tc_commit_save, then tc_rebuild_indexes.
[[nodiscard]] DbStatus tc_commit_with_rebuilt_indexes(unsigned which);
// The same with the key material of every record of the table (pending
// ones included) given in record order, as a bulk writer that made the
// records has it: the table is not read again. Cards that do not match the
// table's record count are not trusted: the table is read as above.
[[nodiscard]] DbStatus tc_commit_with_rebuilt_indexes(unsigned which, const std::vector<TcKeyCard>& cards);

// The replacement itself: every new file (kTcReplacements' temp names in
// DATA) must be complete and synced. Writes the marker, renames each new
// file over its old one, removes the marker. False when the marker cannot
// be written (nothing renamed) or a rename fails (the marker stays, so the
// next open finishes the work).
bool tc_replace_files();

// At open: when the marker exists, renames every new file that is still
// there over its old one (the pack's fixed names, or the pairs
// tc_rename_all listed) and removes the marker. Nothing else happens
// without the marker.
void tc_finish_replacement();

// Renames every temporary (a host path: its target's path followed by ".",
// six letters or digits, as create_temp makes them) over its target as one
// commit, in any folders: the marker PACKDONE.$$$ in DATA, listing them,
// is written and synced first, the renames follow, each target's folder
// is synced, and the marker goes last. An open that finds the marker
// finishes the renames whose temporaries are still there
// (tc_finish_replacement). Every temporary must be complete and synced.
// False when the marker cannot be written (nothing renamed; the caller
// removes its temporaries) or a rename fails (the marker stays, so the
// next open finishes the work).
bool tc_rename_all(const std::vector<std::pair<std::string, std::string>>& renames);

// Host path of a DATA file to write, and fsync of a file / folder by host path.
std::string tc_data_host_path(const char* name);
bool tc_sync_path(const std::string& host_path);
