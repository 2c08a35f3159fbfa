// TextWriter: RapidJSON's writer straight into a std::string, for a rule
// hit's text, which is written on the engine's thread for every hit: no
// buffer in between, and no heap for the writer's own state.
//
//   TextWriter out(&text, expected);  // expected: a guess of the size
//   out.writer().StartObject();
//   ...
//   out.Finish();                     // text holds what was written
//
// Not thread-safe; a writer is made, used and dropped within one call.
#ifndef KIVORQUARN_EVENTS_TEXTWRITER_H_
#define KIVORQUARN_EVENTS_TEXTWRITER_H_

#include <stddef.h>

#include <string>

#include "rapidjson/writer.h"

// Writes straight into a std::string, growing it as needed: a hit's text is
// made where it is kept, with no buffer in between. Only the writer's own
// reservations are ignored: they assume every byte of a string escaped and
// would grow the text six times over.
class TextOutput {
 public:
  typedef char Ch;

  // Writes from the start of `text`, sized first to `expected` bytes.
  TextOutput(std::string* text, size_t expected) : m_pText(text), m_nSize(0) {
    m_pText->resize(expected > 0 ? expected : 1);
    m_pData = m_pText->data();
  }

  void Put(char c) {
    if (m_nSize == m_pText->size()) Grow();
    m_pData[m_nSize++] = c;
  }
  void Flush() {}

  // Cuts the text to what was written.
  void Finish() { m_pText->resize(m_nSize); }

 private:
  void Grow() {
    m_pText->resize(2 * m_pText->size());
    m_pData = m_pText->data();
  }

  std::string* m_pText;
  char* m_pData;
  size_t m_nSize;
};

// Found by the writer (argument-dependent lookup) in place of its generic
// forms.
inline void PutReserve(TextOutput& /*out*/, size_t /*count*/) {}
inline void PutUnsafe(TextOutput& out, char c) { out.Put(c); }

// Writes one JSON value from the start of `text`, which is sized first to
// `expected` bytes and grows when that is not enough; Finish() cuts it to
// what was written. The writer's stack of open levels (one for a hit: its
// object) lives in the TextWriter instead of on the heap.
class TextWriter {
 public:
  typedef rapidjson::MemoryPoolAllocator<> LevelAllocator;
  typedef rapidjson::Writer<TextOutput, rapidjson::UTF8<>, rapidjson::UTF8<>,
                            LevelAllocator>
      Writer;

  TextWriter(std::string* text, size_t expected)
      : m_allocator(m_space, sizeof(m_space)),
        m_output(text, expected),
        m_writer(m_output, &m_allocator, kLevelDepth) {}
  TextWriter(const TextWriter&) = delete;
  TextWriter& operator=(const TextWriter&) = delete;

  Writer& writer() { return m_writer; }
  void Finish() { m_output.Finish(); }

 private:
  static constexpr size_t kLevelDepth = 4;  // room to spare

  alignas(8) char m_space[256];
  LevelAllocator m_allocator;
  TextOutput m_output;
  Writer m_writer;
};

#endif  // KIVORQUARN_EVENTS_TEXTWRITER_H_
