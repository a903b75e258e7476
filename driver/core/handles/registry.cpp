/* The set of live handles: every environment, connection, statement and descriptor record
 * the driver hands out is entered at allocation and taken out before its memory goes, so an
 * entry can tell a live handle from a freed or foreign pointer without reading the record.
 * The calls in progress on a handle (pins) and whether a free or a disconnect has claimed it
 * live in the record's pin word; a handle the application passed is pinned while its entry
 * is found under the set's lock, which keeps the record from going meanwhile. Giving a pin
 * back, and pinning a connection through a statement already pinned, need no look-up. A
 * claim is only ever tried, never waited for, so a thread that holds pins cannot wait on one
 * that claims. Open-addressed pointer sets, sharded by address, each under its own spin
 * lock: every entry call looks a handle up, and the work under the lock is a few probes. */
#include <sched.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "kvn/mssp.h"
#include "records.h"

namespace {

/* Shards spread the locks of threads working on different handles; a power of two. */
constexpr uint32_t kShards = 16;
constexpr uint32_t kFirstCapacity = 16;

constexpr uint32_t kClaimed = MSDRV_PIN_CLAIMED;

struct shard {
  std::atomic<uint32_t> lock;
  uintptr_t* slots; /* 0: empty; capacity a power of two, at most half full */
  uint32_t capacity;
  uint32_t count;
};

shard g_shards[kShards]; /* zero-initialised before any code runs: unlocked and empty */

/* Handles taken out of the set so far. The last handle found while the process had one thread
 * stays known as live until the next removal: an entry after entry on one statement does not
 * look it up again. */
std::atomic<uint64_t> g_removals{0};
struct last_found {
  const void* h;
  uint64_t removals;
};
last_found g_last{nullptr, 0}; /* written only while the process has one thread */

/* Held for a few probes at most (a rehash, rarely): spin briefly, then yield the CPU. With
 * one thread in the process nobody else can hold it. */
void lock(shard& s) {
  if (msthread_one_thread()) {
    s.lock.store(1, std::memory_order_relaxed);
    return;
  }
  for (uint32_t spins = 0; s.lock.exchange(1, std::memory_order_acquire);) {
    if (++spins < 64) continue;
    spins = 0;
    sched_yield();
  }
}

void unlock(shard& s) { s.lock.store(0, std::memory_order_release); }

/* Records come from the heap and are at least 8-byte aligned: the low bits carry nothing. */
inline uint32_t hash_of(uintptr_t p) {
  const uint64_t x = static_cast<uint64_t>(p >> 3) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(x >> 32);
}

inline shard& shard_of(uint32_t hash) { return g_shards[hash & (kShards - 1)]; }

/* The slot holding p, or the empty slot where its probe ends. Under the shard's lock. */
inline uint32_t probe(const shard& s, uintptr_t p, uint32_t hash) {
  const uint32_t mask = s.capacity - 1;
  uint32_t i = (hash >> 4) & mask;
  while (s.slots[i] && s.slots[i] != p) i = (i + 1) & mask;
  return i;
}

/* Moves the entries into a table of the given capacity; false without memory (the old
 * table is kept). Under the shard's lock. */
bool rehash(shard& s, uint32_t capacity) {
  uintptr_t* slots = static_cast<uintptr_t*>(mssp_get(static_cast<int64_t>(capacity) * sizeof(uintptr_t)));
  if (!slots) return false;
  memset(slots, 0, capacity * sizeof(uintptr_t));
  uintptr_t* old = s.slots;
  const uint32_t old_capacity = s.capacity;
  s.slots = slots;
  s.capacity = capacity;
  for (uint32_t i = 0; i < old_capacity; i++)
    if (old[i]) s.slots[probe(s, old[i], hash_of(old[i]))] = old[i];
  mssp_free(old);
  return true;
}

/* Runs f(pin word) on a registered h under its shard's lock, so that the record cannot go
 * meanwhile; false when h is not registered (nothing of it is read). */
template <typename F>
bool with_state(const void* h, F&& f) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(h);
  const uint32_t hash = hash_of(p);
  shard& s = shard_of(hash);
  lock(s);
  const bool found = s.count && s.slots[probe(s, p, hash)] == p;
  if (found) {
    std::atomic_ref<uint32_t> word = msdrv_pin_word(h);
    f(word);
  }
  unlock(s);
  return found;
}

/* Adds units to the pins unless the word holds a claim; false when it does. Sequentially
 * consistent: a call's pin and its look at its connection's claim pair with a claimer's
 * claim and its look at the calls (msdrv_conn_claimed). */
bool add_pin(std::atomic_ref<uint32_t>& word, uint32_t units = 1) {
  uint32_t v = word.load(std::memory_order_relaxed);
  if (msthread_one_thread()) {
    if (v & kClaimed) return false;
    word.store(v + units, std::memory_order_relaxed);
    return true;
  }
  do {
    if (v & kClaimed) return false;
  } while (!word.compare_exchange_weak(v, v + units, std::memory_order_seq_cst, std::memory_order_relaxed));
  return true;
}

/* Between two looks at a claimed handle: a claim lasts as long as a free or a disconnect. */
void pause(uint32_t round) {
  if (round < 64) {
    sched_yield();
    return;
  }
  const timespec ts{0, 200000};
  nanosleep(&ts, nullptr);
}

bool is_static_record(const void* h) {
  return h == msdrv_static_env() || h == msdrv_static_dbc() || h == msdrv_static_desc();
}

}  // namespace

int32_t msdrv_registry_add(const void* h) {
  if (!h) return 0;
  const uintptr_t p = reinterpret_cast<uintptr_t>(h);
  const uint32_t hash = hash_of(p);
  shard& s = shard_of(hash);
  lock(s);
  bool ok = true;
  if (2 * (s.count + 1) > s.capacity) ok = rehash(s, s.capacity ? 2 * s.capacity : kFirstCapacity);
  if (ok) {
    const uint32_t i = probe(s, p, hash);
    if (!s.slots[i]) {
      s.slots[i] = p;
      s.count++;
    }
  }
  unlock(s);
  return ok ? 1 : 0;
}

void msdrv_registry_remove(const void* h) {
  if (!h) return;
  const uintptr_t p = reinterpret_cast<uintptr_t>(h);
  const uint32_t hash = hash_of(p);
  shard& s = shard_of(hash);
  lock(s);
  if (s.count) {
    const uint32_t mask = s.capacity - 1;
    uint32_t i = probe(s, p, hash);
    if (s.slots[i]) {
      g_removals.fetch_add(1, std::memory_order_relaxed);
      /* Backward-shift deletion: every later entry of the cluster that may move into the
       * hole does, so probes never need markers of removed entries. */
      s.slots[i] = 0;
      s.count--;
      for (uint32_t j = (i + 1) & mask; s.slots[j]; j = (j + 1) & mask) {
        const uint32_t home = (hash_of(s.slots[j]) >> 4) & mask;
        /* The entry at j stays when its home lies cyclically in (i, j]. */
        const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (stays) continue;
        s.slots[i] = s.slots[j];
        s.slots[j] = 0;
        i = j;
      }
    }
    /* An empty shard gives its table back: no block of the registry outlives the handles. */
    if (!s.count) {
      mssp_free(s.slots);
      s.slots = nullptr;
      s.capacity = 0;
    }
  }
  unlock(s);
}

int32_t msdrv_registry_has(const void* h) {
  if (!h) return 0;
  const uintptr_t p = reinterpret_cast<uintptr_t>(h);
  const uint32_t hash = hash_of(p);
  shard& s = shard_of(hash);
  lock(s);
  const bool found = s.count && s.slots[probe(s, p, hash)] == p;
  unlock(s);
  return found ? 1 : 0;
}

uint32_t msdrv_live_tag(const void* h) {
  if (!h) return 0;
  if (!is_static_record(h) && !msdrv_registry_has(h)) return 0;
  return msdrv_tag(h);
}

namespace {

/* Pins h once it is no longer claimed: its tag, or 0 when it is not live. An entry's pin on a
 * statement or descriptor also counts as a call that holds its connection; *units says what
 * the pin added. The static records are never entered: they are looked for only when the set
 * misses, so that a live handle costs one look-up. */
[[gnu::noinline]] uint32_t pin_live_locked(const void* h, bool entry, uint32_t* units) {
  for (uint32_t round = 0;; round++) {
    bool claimed = false;
    uint32_t tag = 0;
    /* The tag is read under the lock: the record cannot go while its entry is there. */
    const bool found = with_state(h, [&](std::atomic_ref<uint32_t>& word) {
      tag = msdrv_tag(h);
      const uint32_t u = entry && (tag == MSDRV_TAG_STMT || tag == MSDRV_TAG_DESC) ? 1 + MSDRV_PIN_CALL : 1;
      claimed = !add_pin(word, u);
      if (claimed) return;
      *units = u;
    });
    if (!found) {
      if (!is_static_record(h)) return 0;
      msdrv_pin_word(h).fetch_add(1, std::memory_order_seq_cst);
      return msdrv_tag(h);
    }
    if (!claimed) return tag;
    pause(round);
  }
}

/* While the process has one thread nobody else can reach the set or a pin word: a
 * registered, unclaimed handle is pinned without the lock, with plain steps, and without
 * the general path's frame. Anything else takes that path. */
inline uint32_t pin_live(const void* h, bool entry, uint32_t* units) {
  *units = 1;
  if (!h) return 0;
  if (msthread_one_thread()) {
    const uint64_t removals = g_removals.load(std::memory_order_relaxed);
    bool live = h == g_last.h && removals == g_last.removals;
    if (!live) {
      const uintptr_t p = reinterpret_cast<uintptr_t>(h);
      const uint32_t hash = hash_of(p);
      const shard& s = shard_of(hash);
      live = s.count && s.slots[probe(s, p, hash)] == p;
      if (live) g_last = {h, removals};
    }
    if (live) {
      std::atomic_ref<uint32_t> word = msdrv_pin_word(h);
      const uint32_t v = word.load(std::memory_order_relaxed);
      if (!(v & kClaimed)) {
        const uint32_t tag = msdrv_tag(h);
        const uint32_t u = entry && (tag == MSDRV_TAG_STMT || tag == MSDRV_TAG_DESC) ? 1 + MSDRV_PIN_CALL : 1;
        word.store(v + u, std::memory_order_relaxed);
        *units = u;
        return tag;
      }
    }
  }
  return pin_live_locked(h, entry, units);
}

}  // namespace

uint32_t msdrv_pin_entry(const void* h, uint32_t* units) { return pin_live(h, true, units); }

uint32_t msdrv_pin(const void* h) {
  uint32_t units = 0;
  return pin_live(h, false, &units);
}

int32_t msdrv_try_pin(const void* h) {
  if (!h) return 0;
  int32_t result = 0;
  const bool found = with_state(h, [&](std::atomic_ref<uint32_t>& word) { result = add_pin(word) ? 1 : -1; });
  if (found) return result;
  if (!is_static_record(h)) return 0;
  msdrv_pin_word(h).fetch_add(1, std::memory_order_seq_cst);
  return 1;
}

int32_t msdrv_claim(const void* h, uint32_t own) {
  if (!h || is_static_record(h)) return 1;
  bool claimed = false;
  with_state(h, [&](std::atomic_ref<uint32_t>& word) {
    uint32_t expected = own;
    claimed = word.compare_exchange_strong(expected, kClaimed, std::memory_order_seq_cst, std::memory_order_relaxed);
  });
  return claimed ? 1 : 0;
}

void msdrv_unclaim(const void* h, uint32_t own) {
  if (!h || is_static_record(h)) return;
  with_state(h, [&](std::atomic_ref<uint32_t>& word) {
    uint32_t v = word.load(std::memory_order_relaxed);
    while ((v & kClaimed) &&
           !word.compare_exchange_weak(v, own, std::memory_order_release, std::memory_order_relaxed)) {
    }
  });
}

void msdrv_wait_unclaimed(const void* h) {
  if (!h || is_static_record(h)) return;
  for (uint32_t round = 0;; round++) {
    bool claimed = false;
    with_state(
        h, [&](std::atomic_ref<uint32_t>& word) { claimed = (word.load(std::memory_order_acquire) & kClaimed) != 0; });
    if (!claimed) return;
    pause(round);
  }
}
