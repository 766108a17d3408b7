// scan_read: a room-scan file the household picked, read on a worker.
#include "dispatch/dispatch.h"
#include "scan/scan.h"

namespace tovrin::scan {

void add_commands(dispatch::Table& table) {
  table.add("scan_read", dispatch::Kind::task, [](const dispatch::Args& args) -> Result<Json> {
    TOVRIN_TRY(path, args.required<std::string>("path"));
    // A read that ends without an answer (memory ran out) is told as a file
    // that could not be read, never as the library's words.
    try {
      TOVRIN_TRY(scan, read_room_scan_file(path));
      return to_json(scan);
    } catch (...) {
      return fail(std::string(not_a_scan_text));
    }
  });
}

}  // namespace tovrin::scan
