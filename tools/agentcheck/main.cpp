// kivorQuarn-agentcheck: checks, beside the agent's own libraries, the
// behaviours of kvrUtil, kivorNetWork and kivorConfig that the module
// relies on. One line per row on standard output; a summary on standard
// error. Usage and exit status: see kUsage.
#include <cstdio>
#include <cstring>
#include <string>

#include "Rows.h"

namespace {

const char kUsage[] =
    "Usage: kivorQuarn-agentcheck [--send TYPE]\n"
    "       kivorQuarn-agentcheck --help\n"
    "\n"
    "Checks the agent's libraries kvrUtil, kivorNetWork and kivorConfig\n"
    "that this program finds beside itself, as kivorQuarn would find them,\n"
    "for each behaviour of theirs that the module relies on. Copy it into\n"
    "the folder of the agent's service, with the runtime libraries of the\n"
    "package, and run it there.\n"
    "\n"
    "It prints one line per row: the row's name, its status and what it\n"
    "saw. PASS: the promise held. FAIL: it did not. NOTE: a reading the\n"
    "contract leaves open and the module does without, told for the record.\n"
    "SKIP: not checked in this run, and why.\n"
    "\n"
    "  --send TYPE  also call SendNetMessage from 8 threads at once, 32\n"
    "               messages of type TYPE with the body\n"
    "               {\"agentcheck\":{\"thread\":T,\"message\":M}}: the agent\n"
    "               delivers them to its management server. Without it\n"
    "               nothing is sent.\n"
    "  --help       this text.\n"
    "\n"
    "Exit status: 0 when every row that the module relies on held, 1 when\n"
    "one did not, 2 for a usage error. It writes 200 lines of level 4 to\n"
    "the agent's log, and a scratch folder below the system's temporary\n"
    "folder, which it removes.\n"
    "\n"
    "The rows (\"contract\": promised by the libraries' contract;\n"
    "\"assumption\": relied on by the module beyond it):\n";

void PrintUsage(std::FILE* to) {
  std::fputs(kUsage, to);
  for (const agentcheck::Row& row : agentcheck::Rows()) {
    std::fprintf(
        to, "  %-20s %s%s: %s\n", row.name,
        row.basis == agentcheck::Basis::kContract ? "contract" : "assumption",
        row.relied ? "" : ", not relied on", row.promise);
  }
}

int UsageError(const char* what) {
  std::fprintf(stderr, "kivorQuarn-agentcheck: %s\n", what);
  std::fputs("Usage: kivorQuarn-agentcheck [--send TYPE] | --help\n", stderr);
  return 2;
}

// What a library says may hold line ends and other control characters: the
// row stays one line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  agentcheck::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--send") == 0) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return UsageError("--send needs a message type");
      }
      options.sendType = argv[++i];
      continue;
    }
    return UsageError((std::string("unknown argument: ") + argv[i]).c_str());
  }

  int passed = 0;
  int failed = 0;
  int others = 0;
  for (const agentcheck::Row& row : agentcheck::Rows()) {
    const agentcheck::Outcome outcome = row.check(options);
    const char* status;
    if (!outcome.checked) {
      status = "SKIP";
      ++others;
    } else if (!row.relied) {
      status = "NOTE";
      ++others;
    } else if (outcome.held) {
      status = "PASS";
      ++passed;
    } else {
      status = "FAIL";
      ++failed;
    }
    std::printf("%-20s %s  %s\n", row.name, status,
                OneLine(outcome.seen).c_str());
    std::fflush(stdout);
  }
  std::fprintf(stderr,
               "kivorQuarn-agentcheck: %d passed, %d failed, %d noted or "
               "skipped: %s\n",
               passed, failed, others,
               failed == 0 ? "every row the module relies on held"
                           : "the module relies on what failed");
  return failed == 0 ? 0 : 1;
}
