// Host names and addresses without DNS: dotted text, localhost, a name under .invalid,
// the dotted form, the local-address tests and the adapter list.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <unistd.h>

#include <string>

#include "kvn/mserror.h"
#include "kvn/msnethost.h"
#include "rt_fixture.h"

namespace msnethost_test {

constexpr uint32_t kLoopback = 0x7F000001u;

std::string arg_str(int32_t i) {
  int64_t v = 0;
  if (mserror_geterr_arg(&v, i) != 1 || v == 0) return "<none>";
  return reinterpret_cast<const char*>(v);
}

// A documentation address (never routed) in a 256-address network none of this machine's
// interfaces is in; 0 when all of them are taken.
uint32_t foreign_address() {
  // For each candidate, compares its top 24 bits (address >> 8) with those of every IPv4 interface
  // address and returns the first candidate that matches none. A failing getifaddrs also gives 0,
  // which the caller treats as no usable address.
  for (uint32_t candidate : {0xC0000201u, 0xC6336401u, 0xCB007101u}) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    bool near = false;
    for (ifaddrs* p = list; p; p = p->ifa_next)
      if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET)
        near |= (ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr) >> 8) == (candidate >> 8);
    freeifaddrs(list);
    if (!near) return candidate;
  }
  return 0;
}

class Hosts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  rttest::Started rt_;
};

TEST_F(Hosts, DottedTextAndLocalhostResolveInHostOrder) {
  struct Case {
    const char* name;
    uint32_t address;
  };
  const Case cases[] = {
      {"127.0.0.1", kLoopback}, {"localhost", kLoopback}, {"10.1.2.3", 0x0A010203u}, {"192.168.0.254", 0xC0A800FEu}};
  for (const Case& c : cases) {
    uint32_t a = 0;
    mserror_reset();
    ASSERT_EQ(msnethost_by_name(c.name, &a), 1) << c.name;
    EXPECT_EQ(a, c.address) << c.name;
    EXPECT_EQ(mserror_geterr_id(), 0) << c.name;
  }
}

// A failed lookup returns 0, sets the out address to 0, and leaves error 17051 with the name as
// argument 0. msnethost_name_is_local reports the same failure as -1 with the same error. A null
// name or a null out pointer also returns 0.
TEST_F(Hosts, NameThatCannotResolveGives17051WithTheName) {
  for (const char* name : {"no-such-host.invalid", "also.not.here.invalid"}) {
    uint32_t a = 99;
    mserror_reset();
    EXPECT_EQ(msnethost_by_name(name, &a), 0) << name;
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(mserror_geterr_id(), 17051);
    EXPECT_EQ(arg_str(0), name);
    mserror_reset();
    EXPECT_EQ(msnethost_name_is_local(name), -1);
    EXPECT_EQ(mserror_geterr_id(), 17051);
  }
  uint32_t a = 99;
  EXPECT_EQ(msnethost_by_name(nullptr, &a), 0);
  EXPECT_EQ(msnethost_by_name("localhost", nullptr), 0);
}

// The text is cut to size - 1 bytes and the call still returns 1. For example, size 8 for
// 0xC0A80001 keeps the seven characters "192.168" plus the NUL.
TEST_F(Hosts, DottedFormIsBoundedBySize) {
  char buf[32];
  struct Case {
    uint32_t address;
    int32_t size;
    const char* text;
  };
  const Case cases[] = {{kLoopback, 32, "127.0.0.1"},
                        {0xFFFFFFFFu, 32, "255.255.255.255"},
                        {0, 32, "0.0.0.0"},
                        {kLoopback, 4, "127"},
                        {0xC0A80001u, 8, "192.168"}};
  for (const Case& c : cases) {
    EXPECT_EQ(msnethost_fmt_ipaddr(c.address, buf, c.size), 1);
    EXPECT_STREQ(buf, c.text);
  }
}

// The name found for the loopback address must resolve back into the 127 network, checked through
// the top byte.
TEST_F(Hosts, AddressToName) {
  char buf[256];
  ASSERT_EQ(msnethost_by_ipaddr(kLoopback, buf, sizeof buf), 1);
  EXPECT_GT(strlen(buf), 0u);
  uint32_t back = 0;
  ASSERT_EQ(msnethost_by_name(buf, &back), 1) << buf;
  EXPECT_EQ(back >> 24, 127u) << buf;

  // No room: 17051 with the dotted address.
  EXPECT_EQ(msnethost_by_ipaddr(kLoopback, buf, 0), 0);
  EXPECT_EQ(mserror_geterr_id(), 17051);
  EXPECT_EQ(arg_str(0), "127.0.0.1");
}

// The local host name must equal what gethostname gives. A null buffer, size 0 and a 1-byte buffer
// (no room for any character) all return null.
TEST_F(Hosts, LocalHostNameAndLocalTests) {
  char name[256];
  ASSERT_EQ(msnethost_get_local_hostname(name, sizeof name), name);
  char system[256];
  ASSERT_EQ(gethostname(system, sizeof system), 0);
  EXPECT_STREQ(name, system);
  EXPECT_EQ(msnethost_get_local_hostname(nullptr, 10), nullptr);
  EXPECT_EQ(msnethost_get_local_hostname(name, 0), nullptr);
  char tiny[1];
  EXPECT_EQ(msnethost_get_local_hostname(tiny, 1), nullptr);

  EXPECT_EQ(msnethost_name_is_local("localhost"), 1);
  EXPECT_EQ(msnethost_name_is_local(name), 1);
  EXPECT_EQ(msnethost_name_is_local("127.0.0.1"), 1);

  EXPECT_EQ(msnethost_ipaddr_is_local(kLoopback), 1);
  EXPECT_EQ(msnethost_ipaddr_class_is_local(0x7F0000FEu), 1);
  // 0x7F0000FE is in the loopback network, so the network test accepts it. The exact test accepts
  // it only when it is this machine's own address.
  EXPECT_EQ(msnethost_ipaddr_is_local(0x7F0000FEu), msnethost_get_local_ipaddr() == 0x7F0000FEu ? 1 : 0);
  uint32_t foreign = foreign_address();
  // A result of 0 means every candidate network is in use here, and the foreign checks below could
  // not run.
  ASSERT_NE(foreign, 0u);
  EXPECT_EQ(msnethost_ipaddr_is_local(foreign), 0);
  EXPECT_EQ(msnethost_ipaddr_class_is_local(foreign), 0);
  char dotted[16];
  msnethost_fmt_ipaddr(foreign, dotted, sizeof dotted);
  EXPECT_EQ(msnethost_name_is_local(dotted), 0);

  // Every interface address is local, and its neighbours in the class form.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr);
    EXPECT_EQ(msnethost_ipaddr_is_local(a), 1) << p->ifa_name;
    // a ^ 0x80 flips bit 7 of the last byte, which stays inside the same 256-address network, so
    // the network test must accept it. The exact test is not checked for it.
    EXPECT_EQ(msnethost_ipaddr_class_is_local(a ^ 0x80u), 1) << p->ifa_name;
  }
  freeifaddrs(list);
}

// Every listed adapter's hardware address must pass the local hardware-address test, and each
// description is at most 80 bytes. A null array or a maximum of 0 gives 0 entries.
TEST_F(Hosts, AdapterListAgreesWithTheHardwareAddressTest) {
  msnethost_netdev all[32];
  int32_t n = msnethost_get_netdev_info(all, 32);
  ASSERT_GE(n, 0);
  EXPECT_EQ(msnethost_get_netdev_info(nullptr, 4), 0);
  EXPECT_EQ(msnethost_get_netdev_info(all, 0), 0);
  for (int32_t i = 0; i < n; i++) {
    EXPECT_LE(strlen(all[i].description), 80u);
    EXPECT_EQ(msnethost_macaddress_is_local(all[i].hwaddr), 1) << all[i].description;
  }
  if (n == 0) GTEST_SKIP() << "no adapter besides loopback here";
  msnethost_netdev one[2];
  // Filling with 0x5A marks untouched memory. With a maximum of 1, entry 1 must still hold the
  // pattern afterwards.
  memset(one, 0x5A, sizeof one);
  EXPECT_EQ(msnethost_get_netdev_info(one, 1), 1);
  EXPECT_STREQ(one[0].description, all[0].description);
  EXPECT_EQ(one[1].description[0], 0x5A) << "written past max";
  // This address is checked against the test only when no adapter here happens to carry it.
  const uint8_t nobody[6] = {0x02, 0x00, 0x5E, 0x10, 0x20, 0x30};
  bool taken = false;
  for (int32_t i = 0; i < n; i++) taken |= memcmp(all[i].hwaddr, nobody, 6) == 0;
  if (!taken) EXPECT_EQ(msnethost_macaddress_is_local(nobody), 0);
  EXPECT_EQ(msnethost_macaddress_is_local(nullptr), 0);
}

}  // namespace msnethost_test
