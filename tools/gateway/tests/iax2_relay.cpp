// iax2_relay: the smallest IAX2 switch two iaxmodems need to call each other on loopback, for
// the gateway's transmission test. It accepts every registration, and bridges a call from
// one registered modem to the other: it accepts the caller's call, places a call of its own
// to the other modem, acknowledges every full frame, answers pings and lag requests, and
// passes control and voice frames across with the other leg's call numbers.
//
//   iax2_relay PORT [LOGFILE]     runs until killed
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

enum : std::uint8_t { kVoice = 2, kControl = 4, kIax = 6 };
// These subclasses have meaning only in a kIax frame. The same number in a control or voice frame
// means something else, so the loop tests the type before it compares sub.
enum : std::uint8_t {
  kNew = 1, kPing = 2, kPong = 3, kAck = 4, kHangup = 5, kAccept = 7, kLagRq = 11,
  kLagRp = 12, kRegReq = 13, kRegAck = 15, kPoke = 30
};
enum : std::uint8_t {
  kIeCalled = 1, kIeCalling = 2, kIeUsername = 6, kIeCapability = 8, kIeFormat = 9,
  kIeVersion = 11, kIeApparent = 18, kIeRefresh = 19
};

// Leg::Send writes to this socket, so main sets it before any leg exists.
int g_sock = -1;
std::FILE* g_log = nullptr;
const auto g_start = std::chrono::steady_clock::now();

// Does nothing when no log was named or it could not be opened. Each line is flushed at once
// because the process ends by being killed, which would lose buffered text.
void Log(const std::string& s) {
  if (!g_log) return;
  const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
  std::fprintf(g_log, "%.3f %s\n", t, s.c_str());
  std::fflush(g_log);
}

using Bytes = std::vector<std::uint8_t>;

// The length goes out as one byte, so a value may hold at most 255 bytes.
void AddIe(Bytes& b, std::uint8_t key, const Bytes& value) {
  b.push_back(key);
  b.push_back(static_cast<std::uint8_t>(value.size()));
  b.insert(b.end(), value.begin(), value.end());
}

// Reads key, length, value triples and stops at the first one that would run past n. The bytes 6 1
// 'a' 9 4 give key 6 = "a"; key 9 claims four bytes that are not there and is dropped. When a key
// repeats, the last value wins.
std::map<std::uint8_t, Bytes> ParseIes(const std::uint8_t* p, std::size_t n) {
  std::map<std::uint8_t, Bytes> ies;
  std::size_t i = 0;
  while (i + 2 <= n && i + 2 + p[i + 1] <= n) {
    ies[p[i]] = Bytes(p + i + 2, p + i + 2 + p[i + 1]);
    i += 2 + p[i + 1];
  }
  return ies;
}

// High byte first: 300 becomes 1, 44.
Bytes Be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The port has to count: on loopback the peers share one IP address, and the port is what tells
// them apart.
bool SameAddr(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

std::string Text(const sockaddr_in& a) { return std::to_string(ntohs(a.sin_port)); }

// One call leg: a peer's address and call number, ours, and the sequence numbers.
struct Leg {
  sockaddr_in addr{};
  // peer stays 0 on a leg the relay opened itself until the other end's first full frame brings
  // its call number.
  std::uint16_t peer = 0, us = 0;
  std::uint8_t oseq = 0, iseq = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Not owned; the legs vector in main owns both ends. Null while no call is bridged.
  Leg* other = nullptr;

  std::uint32_t Ts() const {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  }
  // Builds the 12-byte header that main takes apart at the same offsets, with the top bit of the
  // first word marking a full frame. counts is false for an ACK, which uses up no sequence number;
  // other frames advance oseq, which wraps from 255 to 0.
  void Send(std::uint8_t type, std::uint8_t sub, const Bytes& payload, std::uint32_t ts,
            bool counts = true) {
    Bytes f = Be16(static_cast<std::uint16_t>(0x8000 | us));
    const Bytes d = Be16(peer), t = Be32(ts);
    f.insert(f.end(), d.begin(), d.end());
    f.insert(f.end(), t.begin(), t.end());
    f.push_back(oseq);
    f.push_back(iseq);
    f.push_back(type);
    f.push_back(sub);
    f.insert(f.end(), payload.begin(), payload.end());
    sendto(g_sock, f.data(), f.size(), 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    if (counts) ++oseq;
  }
  // For frames the relay originates, stamped with the leg's own clock. Replies and bridged frames
  // use the other overload to carry the timestamp they were received with.
  void Send(std::uint8_t type, std::uint8_t sub, const Bytes& payload = {}) {
    Send(type, sub, payload, Ts());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: iax2_relay PORT [LOGFILE]\n");
    return 2;
  }
  if (argc > 2) g_log = std::fopen(argv[2], "a");
  g_sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(g_sock, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    std::perror("iax2_relay: bind");
    return 1;
  }
  // Legs are held by pointer so that their addresses survive growth of the vector: other, and the
  // local a in the new-call branch, still point at a leg after the next push_back.
  std::vector<std::unique_ptr<Leg>> legs;
  std::vector<sockaddr_in> registered;
  std::uint16_t nextCall = 100;
  auto byUs = [&](const sockaddr_in& a, std::uint16_t us) -> Leg* {
    for (auto& l : legs) {
      if (l->us == us && SameAddr(l->addr, a)) return l.get();
    }
    return nullptr;
  };
  // A number of 0 never matches, or frames could land on a leg whose peer number is not known yet.
  auto byPeer = [&](const sockaddr_in& a, std::uint16_t peer) -> Leg* {
    for (auto& l : legs) {
      if (l->peer == peer && peer != 0 && SameAddr(l->addr, a)) return l.get();
    }
    return nullptr;
  };
  std::uint8_t buf[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(g_sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Also catches a failed recvfrom, which returns -1.
    if (n < 4) continue;
    const std::uint16_t w0 = static_cast<std::uint16_t>(buf[0] << 8 | buf[1]);
    if (!(w0 & 0x8000)) {  // mini voice frame: source call number, 16-bit timestamp
      // A mini frame names no destination, so the leg is found by the sender's address and number.
      // Only the first two bytes change on the way: if the other leg's us is 101, they become 0,
      // 101.
      Leg* l = byPeer(from, w0);
      if (l && l->other && l->other->peer) {
        std::uint8_t out[65536];
        out[0] = static_cast<std::uint8_t>(l->other->us >> 8);
        out[1] = static_cast<std::uint8_t>(l->other->us);
        std::memcpy(out + 2, buf + 2, static_cast<std::size_t>(n) - 2);
        sendto(g_sock, out, static_cast<std::size_t>(n), 0,
               reinterpret_cast<const sockaddr*>(&l->other->addr), sizeof l->other->addr);
      }
      continue;
    }
    // A full header is 12 bytes; this check keeps plen from wrapping below zero.
    if (n < 12) continue;
    const std::uint16_t scall = w0 & 0x7fff;
    // The top bit of the destination word is IAX2's retransmission mark, not part of the number.
    const std::uint16_t dcall = static_cast<std::uint16_t>((buf[2] << 8 | buf[3]) & 0x7fff);
    // The casts come before the shifts because a byte of 128 or more, promoted to int, would
    // overflow when shifted by 24.
    const std::uint32_t ts = static_cast<std::uint32_t>(buf[4]) << 24 |
                             static_cast<std::uint32_t>(buf[5]) << 16 |
                             static_cast<std::uint32_t>(buf[6]) << 8 | buf[7];
    const std::uint8_t oseq = buf[8], type = buf[10], sub = buf[11];
    const std::uint8_t* payload = buf + 12;
    const std::size_t plen = static_cast<std::size_t>(n) - 12;
    // Acknowledging an ACK would make the two ends answer each other without end.
    if (type == kIax && sub == kAck) continue;
    if (type == kIax && (sub == kRegReq || sub == kPoke) && dcall == 0) {
      // A temporary leg serves for the reply, since registrations and pokes belong to no call. Its
      // number 1 lies below the call numbers, which start at 100.
      Leg reply;
      reply.addr = from;
      reply.peer = scall;
      reply.us = 1;
      reply.iseq = static_cast<std::uint8_t>(oseq + 1);
      if (sub == kPoke) {
        reply.Send(kIax, kPong, {}, ts);
        continue;
      }
      const auto ies = ParseIes(payload, plen);
      const Bytes user = ies.count(kIeUsername) ? ies.at(kIeUsername) : Bytes{};
      bool known = false;
      // Modems register again and again; one entry per address keeps the list from growing.
      for (const auto& r : registered) known = known || SameAddr(r, from);
      if (!known) registered.push_back(from);
      Log("register " + std::string(user.begin(), user.end()) + " from " + Text(from));
      Bytes apparent(16, 0);
      apparent[0] = AF_INET & 0xff;  // a sockaddr_in: family in host order, then port, address
      apparent[1] = static_cast<std::uint8_t>(AF_INET >> 8);
      // Port and address are already in network order in from, so they are copied unswapped. The
      // last eight bytes stay zero.
      std::memcpy(apparent.data() + 2, &from.sin_port, 2);
      std::memcpy(apparent.data() + 4, &from.sin_addr, 4);
      Bytes p;
      AddIe(p, kIeUsername, user);
      AddIe(p, kIeRefresh, Be16(60));
      AddIe(p, kIeApparent, apparent);
      reply.Send(kIax, kRegAck, p, ts);
      continue;
    }
    if (type == kIax && sub == kNew && dcall == 0) {
      const auto ies = ParseIes(payload, plen);
      Leg* a = byPeer(from, scall);
      if (!a) {
        legs.push_back(std::make_unique<Leg>());
        a = legs.back().get();
        a->addr = from;
        a->peer = scall;
        a->us = nextCall++;
      }
      a->iseq = static_cast<std::uint8_t>(oseq + 1);
      // The format accepted here is also the one offered to the callee, because voice payloads are
      // passed on unconverted.
      const Bytes format = ies.count(kIeFormat) ? ies.at(kIeFormat) : Be32(64);
      Bytes accept;
      AddIe(accept, kIeFormat, format);
      a->Send(kIax, kAccept, accept);
      const sockaddr_in* callee = nullptr;
      // The last registered address that is not the caller's wins: with A, B and C registered, a
      // call from A goes to C.
      for (const auto& r : registered) {
        if (!SameAddr(r, from)) callee = &r;
      }
      Log("call from " + Text(from) + (callee ? " to " + Text(*callee) : " to nobody"));
      if (!callee) {
        a->Send(kIax, kHangup);
        continue;
      }
      legs.push_back(std::make_unique<Leg>());
      Leg* b = legs.back().get();
      b->addr = *callee;
      b->us = nextCall++;
      a->other = b;
      b->other = a;
      Bytes call;
      AddIe(call, kIeVersion, Be16(2));
      AddIe(call, kIeCalled, ies.count(kIeCalled) ? ies.at(kIeCalled) : Bytes{'1'});
      AddIe(call, kIeCalling, ies.count(kIeCalling) ? ies.at(kIeCalling) : Bytes{'1'});
      AddIe(call, kIeFormat, format);
      AddIe(call, kIeCapability, ies.count(kIeCapability) ? ies.at(kIeCapability) : format);
      b->Send(kIax, kNew, call);
      continue;
    }
    // Frames that carry our number are matched by it; the rest fall back on the sender's own
    // number.
    Leg* l = dcall ? byUs(from, dcall) : byPeer(from, scall);
    if (!l) continue;
    // Suppose the callee answers our leg 101 from its call 7: peer becomes 7, and from then on its
    // mini frames can be matched and the caller's frames can pass.
    if (!l->peer) l->peer = scall;
    // The next sequence number expected, wrapping from 255 to 0. It is set before the ACK goes out
    // because Send puts iseq in the header.
    l->iseq = static_cast<std::uint8_t>(oseq + 1);
    l->Send(kIax, kAck, {}, ts, false);
    if (type == kIax) {
      if (sub == kPing) l->Send(kIax, kPong, {}, ts);
      if (sub == kLagRq) l->Send(kIax, kLagRp, {}, ts);
      if (sub == kHangup) {
        Log("hangup from " + Text(from));
        if (l->other) l->other->Send(kIax, kHangup);
      }
      // IAX frames concern one leg only and end here; a hangup reaches the other side as a new
      // frame of that leg.
      continue;
    }
    // Nothing crosses until the other modem's call number is known. The timestamp is kept, while
    // call and sequence numbers come from the other leg.
    if (l->other && l->other->peer) {
      if (type == kControl) Log("control " + std::to_string(sub) + " from " + Text(from));
      l->other->Send(type, sub, Bytes(payload, payload + plen), ts);
    }
  }
}
