// tovrin-calendar: prints the household's calendars or events as one line of
// JSON, read from the calendar folder (see folder_store.h).
#include <ctime>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "folder_store.h"

int main(int argc, char** argv) {
  using namespace tovrin::calendar_reader;
  tzset();
  const std::vector<std::string> words(argv + 1, argv + argc);
  try {
    FolderPlatform platform(calendar_folder());
    SystemClock clock;
    return run(words, platform, clock, std::cout, std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "tovrin-calendar: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "tovrin-calendar: unexpected failure\n";
  }
  return 1;
}
