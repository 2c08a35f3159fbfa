// Reading a quarn-host script: one command per line, its words separated
// by blanks (spaces and tabs); blank lines and lines whose first non-blank
// character is '#' are skipped; a CR before the line's end is dropped.
#ifndef KIVORQUARN_TOOLS_QUARN_HOST_SCRIPT_H_
#define KIVORQUARN_TOOLS_QUARN_HOST_SCRIPT_H_

#include <cstdio>
#include <string>
#include <vector>

namespace quarnhost {

struct ScriptLine {
  int number = 0;  // 1 for the file's first line
  std::vector<std::string> words;
};

// The words of one line of text; none for a blank line or a comment.
std::vector<std::string> SplitWords(const std::string& text);

class ScriptReader {
 public:
  // Reads `in` (not owned). With `prompt`, "quarn> " goes to standard error
  // before each line is read.
  ScriptReader(std::FILE* in, bool prompt);

  // The next line that holds a command; false at the end of the input.
  bool Next(ScriptLine* line);

 private:
  bool ReadLine(std::string* text);

  std::FILE* m_in;
  bool m_prompt;
  int m_number = 0;
};

}  // namespace quarnhost

#endif  // KIVORQUARN_TOOLS_QUARN_HOST_SCRIPT_H_
