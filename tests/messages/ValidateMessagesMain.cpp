// kq_validate_messages [--every-type] FILE...: checks the message lines of
// host output files and of Markdown documents against the body schemas.
#include <iostream>
#include <string>
#include <vector>

#include "tests/messages/MessageSchemas.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kqmsg::RunValidateMessages(args, std::cout, std::cerr);
}
