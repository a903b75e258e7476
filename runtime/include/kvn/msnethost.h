/* IPv4 host names and addresses: lookups, dotted text, whether an address or name belongs
 * to this machine, and the list of network adapters. Addresses are host byte order (first
 * dotted number in the most significant byte) except in msnethost_netdev. Used by the
 * driver's network client and kvnabout. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* One network adapter (an array element owned by the caller). */
typedef struct msnethost_netdev {
  char description[81]; /* the adapter's name, at most 80 bytes and a NUL */
  uint32_t ipaddr;      /* its first IPv4 address, network byte order; 0 when none */
  uint8_t hwaddr[6];
} msnethost_netdev;

/* The address of a host name or dotted text: 1, or 0 with 17051 (the name). */
KVN_API int32_t msnethost_by_name(const char* name, uint32_t* address);
/* The host name of an address into buffer: 1, or 0 with 17051 (the dotted address). */
KVN_API int32_t msnethost_by_ipaddr(uint32_t address, char* buffer, uint32_t size);
/* "%d.%d.%d.%d" of the address into buffer (at most size - 1 bytes and a NUL); 1. */
KVN_API int32_t msnethost_fmt_ipaddr(uint32_t address, char* buffer, int32_t size);
/* The local host name into buffer; buffer, or NULL when it cannot be read or is empty. */
KVN_API char* msnethost_get_local_hostname(char* buffer, int32_t size);
/* The address of the local host name; 0 when it cannot be found. */
KVN_API uint32_t msnethost_get_local_ipaddr(void);
/* 1 when the address is one of this machine's (class form: in the same 256-address
 * network as one of them), else 0. */
KVN_API int32_t msnethost_ipaddr_is_local(uint32_t address);
KVN_API int32_t msnethost_ipaddr_class_is_local(uint32_t address);
/* 1 for "localhost", the local host name or a name of a local address; 0 for another;
 * -1 when the name cannot be resolved (17051). */
KVN_API int32_t msnethost_name_is_local(const char* name);
/* 1 when one of at most 32 adapters has this hardware address. */
KVN_API int32_t msnethost_macaddress_is_local(const uint8_t* hwaddr);
/* One record per adapter (loopback left out), at most max, in the system's order; the
 * number filled, 0 when the list cannot be read. */
KVN_API int32_t msnethost_get_netdev_info(msnethost_netdev* records, int32_t max);

KVN_END_DECLS
