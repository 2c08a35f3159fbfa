// The traffic the simulated engine is fed through its control interface
// (quarn_sim_traffic): a text of one request per line, each line one JSON
// object
//   {"src":"10.1.2.3:50412","dst":"10.0.0.5:80","payload":"GET /
//   HTTP/1.1\r\n\r\n"}
// with "payload_hex" (an even number of hex digits, either case) instead of
// "payload" for arbitrary bytes. "src" and "dst" are IPv4 ADDRESS:PORT in
// dotted decimal, the port 0 to 65535. Exactly these three members; a
// "payload" string is taken at its full length (a \u0000 included). Lines
// that hold only blanks are skipped; a line may end in CR LF.
#ifndef KIVORQUARN_SIM_TRAFFIC_H_
#define KIVORQUARN_SIM_TRAFFIC_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace quarnsim {

// One request; addresses and ports in host order.
struct Request {
  uint32_t source_ip = 0;
  uint32_t dest_ip = 0;
  uint16_t source_port = 0;
  uint16_t dest_port = 0;
  std::string payload;
};

// Reads every request of `text` (`len` bytes) into *requests, in order.
// False at the first line that is no request: *line gets its number (1 for
// the first line) and *error what is wrong with it, and *requests is left
// empty.
bool ReadTraffic(const char* text, size_t len, std::vector<Request>* requests,
                 int* line, std::string* error);

}  // namespace quarnsim

#endif  // KIVORQUARN_SIM_TRAFFIC_H_
