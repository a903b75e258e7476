/* The network client's layer of the runtime's start and end: the configuration tables and
 * the list of open connections, made once per process and released at its end. Registered
 * by the driver's main between the runtime's pair and the driver's own. */
#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "kvn/msthread.h"
#include "netclient.h"

namespace {

msthread_mutex g_list_mutex;
net_client* g_list_head;

}  // namespace

void netclient_register(void) {
  msbasic_init_cascade();
  msbasic_init_end_register(netclient_start, netclient_end);
}

int32_t netclient_start(int32_t level) {
  if (level != 1) return 1;
  if (!netclient_config_load()) return 0;
  if (!netclient_userauth_load() || !netclient_list_init()) {
    int32_t old = mserror_cleanup_save();
    netclient_userauth_release();
    netclient_config_release();
    mserror_cleanup_restore(old);
    return 0;
  }
  return 1;
}

void netclient_end(int32_t level, int32_t close_flag) {
  if (level != 1) return;
  netclient_list_release_all(close_flag);
  netclient_list_destroy();
  netclient_userauth_release();
  netclient_config_release();
}

/* ------------------------------------------------------------------ the connection list */

int32_t netclient_list_init(void) {
  g_list_head = nullptr;
  return msthread_mutex_init(&g_list_mutex) != 0;
}

void netclient_list_destroy(void) {
  if (g_list_mutex.inited) msthread_mutex_destroy(&g_list_mutex);
}

int32_t netclient_list_link(net_client* client) {
  if (!msthread_mutex_lock(&g_list_mutex)) return 0;
  client->next = g_list_head;
  g_list_head = client;
  msthread_mutex_unlock(&g_list_mutex);
  return 1;
}

int32_t netclient_list_unlink(net_client* client) {
  if (!msthread_mutex_lock(&g_list_mutex)) return 0;
  for (net_client** p = &g_list_head; *p; p = &(*p)->next)
    if (*p == client) {
      *p = client->next;
      break;
    }
  client->next = nullptr;
  msthread_mutex_unlock(&g_list_mutex);
  return 1;
}

void netclient_list_release_all(int32_t close_flag) {
  /* Each release unlinks the head; a release that cannot take the lock would leave it
   * listed, so the walk stops rather than spin. */
  while (g_list_head) {
    net_client* c = g_list_head;
    if (!netclient_release(c, close_flag) && g_list_head == c) break;
  }
}
