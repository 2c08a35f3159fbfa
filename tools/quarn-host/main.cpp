// quarn-host: the agent, played from a script. It loads the module as the
// agent does, registers an error-code function and runs one command per
// line of a script (or of standard input); docs/quarn-host.md gives the
// commands and what each prints.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Host.h"
#include "Output.h"
#include "Platform.h"
#include "Script.h"
#include "SimControl.h"
#include "kivorQuarn/QuarnMgr.h"

#ifndef QUARN_HOST_VERSION
#define QUARN_HOST_VERSION "0"
#endif

namespace {

const int kScriptError = 2;

const char kUsage[] =
    "usage: quarn-host [--summary] [--log FILE] [SCRIPT|-]\n"
    "       quarn-host --help | --version\n"
    "\n"
    "Runs the commands of SCRIPT (standard input for - or none) against the\n"
    "kivorQuarn module and the simulated engine, as the agent would.\n"
    "Standard output: one JSON object per line (messages to the server,\n"
    "command results, error-code reports). Exit status 0, or 2 for a script\n"
    "error (named with its file and line) or a bad command line.\n"
    "\n"
    "  --summary   print messages by type, rule hits by rule id and error\n"
    "              codes on standard error at the end\n"
    "  --log FILE  the module's log file (default: standard error)\n"
    "\n"
    "commands: config FILE, rules FILE, start, stop, onconfig 0|1,\n"
    "  install 2|4, uninstall, running, timers, tick rule|status|flush,\n"
    "  traffic FILE, diagnostic N, kill, drain, net accept|refuse,\n"
    "  agent-switch on|off\n";

quarnhost::Output* g_output = nullptr;

bool OnErrorCode(const std::string& text) {
  if (g_output != nullptr) g_output->ErrorCode(text);
  return true;
}

struct Options {
  bool summary = false;
  bool has_log = false;
  std::string log;
  std::string script = "-";
};

// 0: run; 1: done (help, version); 2: bad command line.
int ParseOptions(int argc, char** argv, Options* options) {
  bool have_script = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 1;
    }
    if (arg == "--version") {
      std::printf("quarn-host %s\n", QUARN_HOST_VERSION);
      return 1;
    }
    if (arg == "--summary") {
      options->summary = true;
    } else if (arg == "--log") {
      if (i + 1 == argc) {
        std::fputs("quarn-host: --log needs a FILE\n", stderr);
        return 2;
      }
      options->has_log = true;
      options->log = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "quarn-host: unknown option %s\n%s", arg.c_str(),
                   kUsage);
      return 2;
    } else if (have_script) {
      std::fprintf(stderr, "quarn-host: one SCRIPT only\n%s", kUsage);
      return 2;
    } else {
      options->script = arg;
      have_script = true;
    }
  }
  return 0;
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The agent's side of the stand-ins' control surface, before the module is
// loaded. The rest of the environment is the caller's.
void SetUpAgent(const Options& options, const quarnhost::Output& output) {
  if (options.has_log) {
    quarnhost::SetEnv("KVR_LOG_FILE", options.log);
  } else {
    quarnhost::UnsetEnv("KVR_LOG_FILE");
  }
  quarnhost::SetEnv("KIVOR_NET_OUT", output.messages_path());
#if !defined(_WIN32)
  // The POSIX stand-in of the version call plays Windows only when told;
  // the agent runs on Windows 7 unless the caller says otherwise.
  std::string winver;
  if (!quarnhost::GetEnv("KIVOR_SIM_WINVER", &winver)) {
    quarnhost::SetEnv("KIVOR_SIM_WINVER", "6.1");
  }
#endif
}

int RunScript(const Options& options, quarnhost::Output* output) {
  const bool from_stdin = options.script == "-";
  std::FILE* in = from_stdin ? stdin : std::fopen(options.script.c_str(), "rb");
  if (in == nullptr) {
    std::fprintf(stderr, "quarn-host: cannot read %s\n",
                 options.script.c_str());
    return kScriptError;
  }
  const bool interactive = from_stdin && quarnhost::StdinIsTerminal();
  const std::string name = from_stdin ? "-" : options.script;

  quarnhost::SimControl sim(kvr::CToolUtil::GetApplicationDirPath() +
                            "/quarn/quarn-user.dll");
  sim.Load();
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(&OnErrorCode);
  quarnhost::Host host(output, &sim, from_stdin ? "" : DirOf(options.script));

  int status = 0;
  quarnhost::ScriptReader reader(in, interactive);
  quarnhost::ScriptLine line;
  while (reader.Next(&line)) {
    std::string error;
    if (host.Run(line.words, &error)) continue;
    std::fprintf(stderr, "quarn-host: %s:%d: %s\n", name.c_str(), line.number,
                 error.c_str());
    status = kScriptError;
    // At a terminal the session goes on; a script stops at its error.
    if (!interactive) break;
  }
  host.Finish();
  if (!from_stdin) std::fclose(in);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  quarnhost::SetUpAllocator();
  Options options;
  const int parsed = ParseOptions(argc, argv, &options);
  if (parsed != 0) return parsed == 1 ? 0 : kScriptError;

  quarnhost::SetStdoutBinary();
  quarnhost::Output output(quarnhost::TempFilePath("-messages.jsonl"), stdout);
  if (!output.Open()) {
    std::fprintf(stderr, "quarn-host: cannot create %s\n",
                 output.messages_path().c_str());
    return kScriptError;
  }
  SetUpAgent(options, output);
  g_output = &output;
  const int status = RunScript(options, &output);
  if (options.summary) output.WriteSummary(stderr);
  // Reports after this point (there should be none) go nowhere.
  CQuarnMgr::GetInstance()->SetErrorCodeReportFunction(nullptr);
  g_output = nullptr;
  return status;
}
