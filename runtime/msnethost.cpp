/* IPv4 host names and addresses: name and address lookups, dotted text, tests whether an
 * address or name is this machine's, and the adapter list (getifaddrs). Used by the
 * driver's network client and kvnabout. */
#include "kvn/msnethost.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <string.h>
#include <sys/socket.h>

#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/msos_sock.h"

namespace {

// kMaxInterfaces caps how many IPv4 entries local_match examines; kMaxAdapters sizes the record
// array that msnethost_macaddress_is_local fills.
constexpr int32_t kMaxInterfaces = 32;
constexpr int32_t kMaxAdapters = 32;
constexpr uint32_t kWholeAddress = 0xFFFFFFFFu;
constexpr uint32_t kClassNetwork = 0xFFFFFF00u;
/* Room for a host name: the system's limit is 64 bytes. */
constexpr int32_t kHostNameRoom = 256;

// Copies the bytes into a sockaddr_in instead of reading through a cast pointer. Callers must
// first check that the family is AF_INET.
uint32_t ipv4_of(const struct sockaddr* a) {
  sockaddr_in in;
  memcpy(&in, a, sizeof in);
  return in.sin_addr.s_addr; /* network order */
}

/* address (host order) is one of this machine's, compared under mask. */
int32_t local_match(uint32_t address, uint32_t mask) {
  // The host name's own address is tried first. A result of 0 means that lookup failed, so it is
  // skipped and only the adapter walk decides.
  uint32_t local = msnethost_get_local_ipaddr();
  if (local != 0 && (local & mask) == (address & mask)) return 1;
  ifaddrs* list = nullptr;
  // On failure the error is recorded and the result is 0, the same as a miss; only the error state
  // tells them apart.
  if (getifaddrs(&list) != 0) {
    mserror_seterr_os(errno);
    mserror_seterr(17359, 0);
    return 0;
  }
  int32_t hit = 0, taken = 0;
  // taken counts IPv4 entries only. The walk stops after 32 of them or at the first hit.
  for (ifaddrs* p = list; p && taken < kMaxInterfaces && !hit; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    taken++;
    // Interface addresses are in network order, so they are converted before masking against the
    // host-order argument.
    hit = (ntohl(ipv4_of(p->ifa_addr)) & mask) == (address & mask);
  }
  freeifaddrs(list);
  return hit;
}

}  // namespace

extern "C" {

// Returns the address in host order. *address is zeroed first, so a failure leaves 0. A successful
// resolver call returns 1 even if every entry is skipped, with *address still 0.
int32_t msnethost_by_name(const char* name, uint32_t* address) {
  if (address) *address = 0;
  if (!name || !address) {
    mserror_seterr_1arg_str(17051, name ? name : "");
    return 0;
  }
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM; /* one entry per address, not one per socket type */
  addrinfo* res = nullptr;
  if (msos_getaddrinfo(name, nullptr, &hints, &res) == 0) {
    for (addrinfo* p = res; p; p = p->ai_next) {
      if (p->ai_family != AF_INET || !p->ai_addr) continue;
      uint32_t a = ipv4_of(p->ai_addr);
      if (a != 0) {
        *address = ntohl(a);
        break;
      }
    }
    msos_freeaddrinfo(res);
    return 1;
  }
  // The error is set before the dotted-text attempt and cleared only if msos_inet_addr accepts the
  // name.
  mserror_seterr_1arg_str(17051, name);
  uint32_t dotted = msos_inet_addr(name);
  if (dotted == INADDR_NONE) return 0;
  mserror_reset();
  *address = ntohl(dotted);
  return 1;
}

// address is in host order and converted for the sockaddr. On failure the error names the dotted
// form of the address.
int32_t msnethost_by_ipaddr(uint32_t address, char* buffer, uint32_t size) {
  mserror_reset();
  sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = htonl(address);
  if (buffer && size > 0 &&
      msos_getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, buffer, size, nullptr, 0, 0) == 0)
    return 1;
  char dotted[16];
  msnethost_fmt_ipaddr(address, dotted, sizeof dotted);
  mserror_seterr_1arg_str(17051, dotted);
  return 0;
}

int32_t msnethost_fmt_ipaddr(uint32_t address, char* buffer, int32_t size) {
  if (!buffer) return 1;
  msfmt_buffer_lim(buffer, size, "%d.%d.%d.%d", static_cast<int32_t>(address >> 24),
                   static_cast<int32_t>((address >> 16) & 0xFF), static_cast<int32_t>((address >> 8) & 0xFF),
                   static_cast<int32_t>(address & 0xFF));
  return 1;
}

char* msnethost_get_local_hostname(char* buffer, int32_t size) {
  if (!buffer || size < 1) return nullptr;
  // An empty name counts as failure, as a failed call does.
  if (msos_gethostname(buffer, size) != 0 || buffer[0] == 0) return nullptr;
  return buffer;
}

uint32_t msnethost_get_local_ipaddr(void) {
  char name[kHostNameRoom];
  uint32_t address = 0;
  if (!msnethost_get_local_hostname(name, sizeof name)) return 0;
  return msnethost_by_name(name, &address) ? address : 0;
}

int32_t msnethost_ipaddr_is_local(uint32_t address) { return local_match(address, kWholeAddress); }

int32_t msnethost_ipaddr_class_is_local(uint32_t address) { return local_match(address, kClassNetwork); }

// Returns 1 for "localhost" or the machine's own name without a lookup. Returns -1 when the name
// cannot be resolved, which includes a null name. Otherwise the result is the whole-address test.
int32_t msnethost_name_is_local(const char* name) {
  if (name && strcmp(name, "localhost") == 0) return 1;
  char host[kHostNameRoom];
  if (name && msnethost_get_local_hostname(host, sizeof host) && strcmp(host, name) == 0) return 1;
  uint32_t address = 0;
  if (!msnethost_by_name(name, &address)) return -1;
  return msnethost_ipaddr_is_local(address);
}

// Compares the full width of the hwaddr field, so the caller's buffer must hold that many bytes.
// Shorter adapter addresses are zero-padded in the records.
int32_t msnethost_macaddress_is_local(const uint8_t* hwaddr) {
  if (!hwaddr) return 0;
  msnethost_netdev records[kMaxAdapters];
  int32_t n = msnethost_get_netdev_info(records, kMaxAdapters);
  for (int32_t i = 0; i < n; i++)
    if (memcmp(records[i].hwaddr, hwaddr, sizeof records[i].hwaddr) == 0) return 1;
  return 0;
}

// Fills one record per non-loopback AF_PACKET entry, up to max, and returns the count. The count
// is 0 when getifaddrs fails.
int32_t msnethost_get_netdev_info(msnethost_netdev* records, int32_t max) {
  if (!records || max < 1) return 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  int32_t n = 0;
  for (ifaddrs* p = list; p && n < max; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_PACKET || (p->ifa_flags & IFF_LOOPBACK) || !p->ifa_name) continue;
    msnethost_netdev* r = &records[n++];
    memset(r, 0, sizeof *r);
    // Copies at most size-1 bytes, so the zeroed record always keeps a terminating NUL.
    size_t len = strnlen(p->ifa_name, sizeof r->description - 1);
    memcpy(r->description, p->ifa_name, len);
    sockaddr_ll ll;
    memcpy(&ll, p->ifa_addr, sizeof ll);
    // Clamps sll_halen so a longer link address cannot overrun hwaddr.
    size_t hw = ll.sll_halen < sizeof r->hwaddr ? ll.sll_halen : sizeof r->hwaddr;
    memcpy(r->hwaddr, ll.sll_addr, hw);
    /* The adapter's first IPv4 address is listed under the same name. */
    for (ifaddrs* q = list; q; q = q->ifa_next) {
      if (q->ifa_addr && q->ifa_addr->sa_family == AF_INET && q->ifa_name && strcmp(q->ifa_name, p->ifa_name) == 0) {
        r->ipaddr = ipv4_of(q->ifa_addr);
        break;
      }
    }
  }
  freeifaddrs(list);
  return n;
}

}  // extern "C"
