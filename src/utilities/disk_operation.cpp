/*
 * Turns a menu number into one disk operation by filling a request, letting the prompts complete
 * it and passing it to the transfer, pack or backup code. A declined prompt skips the work but
 * still reaches the shared ending.
 */
#include "utilities/disk_operation.h"

#include <string>

#include "db/timecards/tc.h"
#include "screen/console.h"
#include "screen/screen.h"
#include "screen/window.h"
#include "timecards/person.h"
#include "timecards/tables.h"
#include "utilities/backup.h"
#include "utilities/pack.h"
#include "utilities/prompts.h"
#include "utilities/transfer.h"

void run_disk_operation(int kind) {
  const int remembered = g_person.id;
  show_cursor();
  open_box(screen_pos(7, 14), 7, 50, kAttrBright);
  TransferRequest request;
  switch (kind) {
    case kDiskExport:
    case kDiskArchive:
      request.kind = kind;
      // The tests run left to right, so a cancelled prompt or a count of 0 never reaches the pack;
      // an export of 12 cards stops at the kind test.
      if (ask_transfer_file(request) && export_or_archive(request) && kind == kDiskArchive && request.archive_done) {
        console_write("\n\nNOW PACKING AND REINDEXING HOURDESK DATABASE");
        static_cast<void>(pack_database(false));
      }
      break;
    case kDiskImport:
    case kDiskUnarchive:
      request.kind = kind;
      if (ask_source_file(request)) {
        long added = read_transfer_file(request);
        console_printf("\n\n %ld RECORDS PROCESSED", added);
      }
      break;
    case kDiskBackup:
    case kDiskRestore: {
      // Refused before a path is asked; the break leaves only the switch, so the reopen below
      // still runs.
      if (kind == kDiskRestore && !may_change_setup()) {
        show_message(" Only the designated Administrator may change the system Setup.");
        break;
      }
      std::string path;
      if (ask_backup_path(kind, path)) static_cast<void>(backup_or_restore(kind, path));
      break;
    }
    default: break;
  }
  static_cast<void>(tc_reopen_database());
  select_person_by_id(remembered);
  press_any_key();
}
