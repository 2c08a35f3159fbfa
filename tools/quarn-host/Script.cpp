/*
 * Reads a stream byte by byte into lines, splits each into words and hands on only lines that have
 * some. The line count lives in the reader and includes skipped lines, so error messages match the
 * file.
 */
#include "Script.h"

#include <utility>

namespace quarnhost {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsBlank(text[pos])) ++pos;
    if (pos == text.size()) break;
    // Only a '#' that begins the first word starts a comment; in "config a#b" it belongs to the
    // word.
    if (words.empty() && text[pos] == '#') break;  // a comment line
    const size_t start = pos;
    while (pos < text.size() && !IsBlank(text[pos])) ++pos;
    words.push_back(text.substr(start, pos - start));
  }
  return words;
}

ScriptReader::ScriptReader(std::FILE* in, bool prompt)
    : m_in(in), m_prompt(prompt) {}

bool ScriptReader::ReadLine(std::string* text) {
  text->clear();
  if (m_prompt) {
    std::fputs("quarn> ", stderr);
    std::fflush(stderr);
  }
  // An int, so that EOF stays distinct from the byte 0xFF.
  int c;
  bool any = false;
  while ((c = std::fgetc(m_in)) != EOF) {
    any = true;
    if (c == '\n') break;
    text->push_back(static_cast<char>(c));
  }
  // A last line without a newline still counts as a line.
  if (!any) return false;
  if (!text->empty() && text->back() == '\r') text->pop_back();
  ++m_number;
  return true;
}

bool ScriptReader::Next(ScriptLine* line) {
  std::string text;
  while (ReadLine(&text)) {
    std::vector<std::string> words = SplitWords(text);
    if (words.empty()) continue;
    line->number = m_number;
    line->words = std::move(words);
    return true;
  }
  if (m_prompt) std::fputs("\n", stderr);
  return false;
}

}  // namespace quarnhost
