/*
 * fileid.cpp: the file-identity name table (design note in fileid.h).
 */
#include <string.h>

#include "dict/fileid.h"
#include "hydb.h"

// Keeps file paths as numbered, reference-counted entries whose NUL-terminated strings share one
// byte pool. Inserting a path splits it after its last "/", takes one use of the directory entry
// and one of the name entry under it; lookup follows the same two steps, and deletion gives both
// uses back. Deleted strings leave holes that are reclaimed by compaction, which moves strings but
// never changes entry numbers. Growth replaces the entry array or the pool, so pointers into
// either do not survive an insert. Storing flattens the table into bytes, and loading accepts such
// bytes only after the consistency check passes.
static const uint32_t primes[13] = {22037, 21031, 19013, 16943, 14939, 12959, 11027,
                                    9127,  7237,  5441,  3673,  2027,  2};

/* Module buffer of fileid_get for entries with a parent. */
static char fileid_path[FILEID_PATH_MAX + 1];

static void *fileid_alloc(uint32_t size)
{
  void *block = d_alloc(size);
  // Zeroed memory matters for the entry array: a use count of 0 is what marks an entry as free.
  if (block != nullptr)
    memset(block, 0, size > 0 ? size : 1);
  return block;
}

static void fileid_free(void *pointer)
{
  // Callers pass the address of their pointer variable, not the block itself.
  d_free(pointer);
}

static inline unsigned char fold(unsigned char c)
{
  // Only ASCII a to z change; bytes of multi-byte characters pass through, so the result does not
  // depend on the locale.
  return (c >= 'a' && c <= 'z') ? (unsigned char)(c - 'a' + 'A') : c;
}

/* Compares n bytes ignoring the case of ASCII letters, as the engine's
 * case-insensitive comparisons do (the comparison layer sits above this
 * one); 0 when equal. */
static int32_t fold_cmp(const char *a, const char *b, int32_t n)
{
  for (int32_t i = 0; i < n; i++) {
    unsigned char x = fold((unsigned char)a[i]), y = fold((unsigned char)b[i]);
    if (x != y)
      return (int32_t)x - (int32_t)y;
    // Both strings end here, so whatever follows the NUL is not compared.
    if (x == 0)
      break;
  }
  return 0;
}

// Sums each folded byte times a weight chosen by its position, modulo 2^32, so order counts but
// case does not. For "ab" this is 65 * 22037 + 66 * 21031 = 2820451. Different names can share a
// value, so a match still needs a string comparison. Stored tables carry these values, and
// changing the weights would make them fail the check on loading.
void fileid_hash(const char *bytes, int32_t length, uint32_t *signature)
{
  uint32_t sum = 0;
  for (int32_t i = 0; i < length; i++)
    sum += (uint32_t)fold((unsigned char)bytes[i]) * primes[i % 13];
  *signature = sum;
}

// Grows the entry array, the pool or both; a size not above the current one leaves that part
// alone, so passing 0 means "keep". The table must be zeroed or already set up, because its
// current sizes are read.
int32_t fileid_init(FILEID_TABLE *table, uint32_t entries, uint32_t pool_size)
{
  if (entries > FILEID_ENTRY_MAX || pool_size > FILEID_POOL_MAX)
    return S_NOMEMORY;
  FILEID_ENTRY *new_entries = nullptr;
  char *new_pool = nullptr;
  if (entries > table->fi_count) {
    new_entries = (FILEID_ENTRY *)fileid_alloc((uint32_t)(entries * sizeof(FILEID_ENTRY)));
    if (new_entries == nullptr)
      return S_NOMEMORY;
  }
  if (pool_size > table->fi_size) {
    new_pool = (char *)fileid_alloc(pool_size);
    if (new_pool == nullptr) {
      fileid_free(&new_entries);
      return S_NOMEMORY;
    }
  }
  // Both allocations have succeeded by now. Nothing in the table is touched earlier, so a failure
  // leaves it as it was.
  if (new_entries != nullptr) {
    if (table->fi_count > 0)
      memcpy(new_entries, table->fi_entries, table->fi_count * sizeof(FILEID_ENTRY));
    fileid_free(&table->fi_entries);
    table->fi_entries = new_entries;
    table->fi_count = (uint16_t)entries;
  }
  if (new_pool != nullptr) {
    if (table->fi_size > 0)
      memcpy(new_pool, table->fi_pool, table->fi_size);
    fileid_free(&table->fi_pool);
    table->fi_pool = new_pool;
    // The added bytes are all free; existing holes are already counted in fi_free.
    table->fi_free += pool_size - table->fi_size;
    table->fi_size = pool_size;
  }
  return 0;
}

void fileid_deinit(FILEID_TABLE *table)
{
  fileid_free(&table->fi_entries);
  fileid_free(&table->fi_pool);
  // An all-zero table is a valid empty one and can be passed to fileid_init again.
  memset(table, 0, sizeof(*table));
}

/* Splits path[0..n) into its directory part (through the last "/") and its
 * name; *dir_len is 0 when the path is looked up whole (no "/", or it ends
 * with "/"). */
static void split_path(const char *path, int32_t n, int32_t *dir_len)
{
  *dir_len = 0;
  // A path ending in "/" is itself a directory entry, so "/data/" finds the same entry that serves
  // as parent of "/data/a.dbf".
  if (n <= 0 || path[n - 1] == '/')
    return;
  // For "/data/a.dbf" the last "/" is at index 5, giving a directory part of 6 bytes and the name
  // "a.dbf".
  for (int32_t i = n - 1; i >= 0; i--) {
    if (path[i] == '/') {
      *dir_len = i + 1;
      return;
    }
  }
}

/* The entry holding name[0..n) under parent, or FILEID_NONE. */
static uint16_t find_entry(const FILEID_TABLE *table, const char *name, int32_t n,
                           uint16_t parent)
{
  if (n <= 0 || n > FILEID_COMPONENT_MAX)
    return FILEID_NONE;
  uint32_t sig;
  fileid_hash(name, n, &sig);
  for (uint16_t i = 0; i < table->fi_count; i++) {
    const FILEID_ENTRY *e = &table->fi_entries[i];
    // Free entries keep their old fields while their pool bytes may be reused, so the use count is
    // tested first. fe_len includes the NUL, hence n + 1; length, hash and parent rule out most
    // entries before the strings are compared.
    if (e->fe_refs > 0 && e->fe_len == n + 1 && e->fe_hash == sig && e->fe_parent == parent &&
        fold_cmp(table->fi_pool + e->fe_offset, name, n) == 0)
      return i;
  }
  return FILEID_NONE;
}

uint16_t fileid_lookup(const FILEID_TABLE *table, const char *path, int32_t length)
{
  if (path == nullptr || length <= 0 || length > FILEID_PATH_MAX)
    return FILEID_NONE;
  int32_t dir_len;
  split_path(path, length, &dir_len);
  uint16_t parent = FILEID_NONE;
  if (dir_len > 0) {
    parent = find_entry(table, path, dir_len, FILEID_NONE);
    // Without an entry for the directory, no name can be stored under it.
    if (parent == FILEID_NONE)
      return FILEID_NONE;
  }
  return find_entry(table, path + dir_len, length - dir_len, parent);
}

uint16_t fileid_fnd(const FILEID_TABLE *table, const char *path)
{
  if (path == nullptr)
    return FILEID_NONE;
  // Scanning one byte past the limit makes an overlong path arrive as too long and be refused,
  // instead of being cut to a shorter path that might match.
  return fileid_lookup(table, path, (int32_t)strnlen(path, FILEID_PATH_MAX + 1));
}

// Slides live strings down in offset order until no holes remain. With strings at 0 (6 bytes) and
// 10 (4 bytes), the second moves to 6 and fi_used becomes 10. Each round scans all entries for the
// lowest offset not yet handled. fi_free stays the same, since it counted the holes already.
void fileid_compress(FILEID_TABLE *table)
{
  uint32_t point = 0;
  for (;;) {
    int32_t best = -1;
    for (uint16_t i = 0; i < table->fi_count; i++) {
      const FILEID_ENTRY *e = &table->fi_entries[i];
      if (e->fe_refs > 0 && e->fe_offset >= point &&
          (best < 0 || e->fe_offset < table->fi_entries[best].fe_offset))
        best = i;
    }
    if (best < 0)
      break;
    FILEID_ENTRY *e = &table->fi_entries[best];
    if (e->fe_offset != point) {
      // Source and destination can overlap when the hole is shorter than the string.
      memmove(table->fi_pool + point, table->fi_pool + e->fe_offset, e->fe_len);
      e->fe_offset = point;
    }
    point += e->fe_len;
  }
  table->fi_used = point;
}

/* Makes room for `need` bytes at fi_used: compaction first when the freed
 * holes suffice, else growth of the pool (by 1024 bytes, or up to the
 * limit). Returns 0 or -904. */
static int32_t make_room(FILEID_TABLE *table, uint32_t need)
{
  if (table->fi_size - table->fi_used >= need)
    return 0;
  // fi_free counts holes and the unused tail together, so if it covers the need, compaction is
  // certain to make the tail long enough.
  if (table->fi_free >= need)
    fileid_compress(table);
  if (table->fi_size - table->fi_used >= need)
    return 0;
  uint32_t grown = table->fi_size + FILEID_GROW_POOL;
  if (grown > FILEID_POOL_MAX)
    grown = FILEID_POOL_MAX;
  if (grown - table->fi_used < need)
    return S_NOMEMORY;
  return fileid_init(table, 0, grown);
}

/* Stores name[0..n) as a new entry under parent. Returns its number or
 * FILEID_NONE (no entry or no pool space). */
static uint16_t new_entry(FILEID_TABLE *table, const char *name, int32_t n, uint16_t parent)
{
  // Reuses the lowest free entry, so the number of a deleted path can later stand for another one.
  // The name must not point into this table's pool, which may be moved or replaced before the
  // copy.
  uint16_t slot = FILEID_NONE;
  for (uint16_t i = 0; i < table->fi_count; i++) {
    if (table->fi_entries[i].fe_refs == 0) {
      slot = i;
      break;
    }
  }
  if (slot == FILEID_NONE) {
    uint16_t old = table->fi_count;
    uint32_t grown = (uint32_t)old + FILEID_GROW_ENTRIES;
    if (grown > FILEID_ENTRY_MAX)
      grown = FILEID_ENTRY_MAX;
    if (grown <= old || fileid_init(table, grown, 0) != 0)
      return FILEID_NONE;
    // The first entry added by the growth has the old count as its number.
    slot = old;
  }
  uint32_t need = (uint32_t)n + 1;
  // On failure the slot still has a use count of 0 and stays available.
  if (make_room(table, need) != 0)
    return FILEID_NONE;
  FILEID_ENTRY *e = &table->fi_entries[slot];
  memcpy(table->fi_pool + table->fi_used, name, (size_t)n);
  table->fi_pool[table->fi_used + (uint32_t)n] = '\0';
  e->fe_offset = table->fi_used;
  fileid_hash(name, n, &e->fe_hash);
  e->fe_parent = parent;
  // The length with its NUL must fit in 8 bits; the component limit checked by the callers has to
  // guarantee that.
  e->fe_len = (uint8_t)need;
  e->fe_refs = 1;
  table->fi_used += need;
  table->fi_free -= need;
  return slot;
}

/* One more use of name[0..n) under parent (found or new); FILEID_NONE when
 * its count is at the cap or it cannot be stored. */
static uint16_t add_component(FILEID_TABLE *table, const char *name, int32_t n, uint16_t parent)
{
  uint16_t found = find_entry(table, name, n, parent);
  if (found == FILEID_NONE)
    return new_entry(table, name, n, parent);
  // Refusing at the cap keeps the count from overflowing, which would make a used entry look free.
  if (table->fi_entries[found].fe_refs >= FILEID_REFS_MAX)
    return FILEID_NONE;
  table->fi_entries[found].fe_refs++;
  return found;
}

uint16_t fileid_insert(FILEID_TABLE *table, const char *path, int32_t length)
{
  if (path == nullptr || length <= 0 || length > FILEID_PATH_MAX)
    return FILEID_NONE;
  int32_t dir_len;
  split_path(path, length, &dir_len);
  int32_t name_len = length - dir_len;
  // Both lengths are tested before any use is taken, so nothing has to be undone here.
  if (dir_len > FILEID_COMPONENT_MAX || name_len > FILEID_COMPONENT_MAX)
    return FILEID_NONE;
  // Comparison stops at a NUL and fileid_check rejects one inside a string, so such a path must
  // never be stored.
  if (memchr(path, '\0', (size_t)length) != nullptr)
    return FILEID_NONE;
  uint16_t parent = FILEID_NONE;
  if (dir_len > 0) {
    // The directory gains a use on every insert, even if the name already exists: inserting
    // "/data/a.dbf" twice leaves both entries at 2.
    parent = add_component(table, path, dir_len, FILEID_NONE);
    if (parent == FILEID_NONE)
      return FILEID_NONE;
  }
  uint16_t number = add_component(table, path + dir_len, name_len, parent);
  if (number == FILEID_NONE && parent != FILEID_NONE)
    fileid_del(table, parent);  /* a refused insert leaves no use behind */
  return number;
}

uint16_t fileid_add(FILEID_TABLE *table, const char *path)
{
  if (path == nullptr)
    return FILEID_NONE;
  return fileid_insert(table, path, (int32_t)strnlen(path, FILEID_PATH_MAX + 1));
}

void fileid_del(FILEID_TABLE *table, uint16_t number)
{
  if (number >= table->fi_count)
    return;
  FILEID_ENTRY *e = &table->fi_entries[number];
  if (e->fe_refs <= 0)
    return;
  // Mirrors the insert by releasing one use of the directory for each use of the name. The second
  // test stops an entry that names itself as parent from recursing forever.
  if (e->fe_parent != FILEID_NONE && e->fe_parent != number)
    fileid_del(table, e->fe_parent);
  e->fe_refs--;
  // Only the accounting changes; the bytes stay below fi_used as a hole until the next compaction.
  if (e->fe_refs == 0)
    table->fi_free += e->fe_len;
}

int32_t fileid_refs(const FILEID_TABLE *table, uint16_t number)
{
  if (number >= table->fi_count)
    return 0;
  return table->fi_entries[number].fe_refs > 0 ? table->fi_entries[number].fe_refs : 0;
}

// Writes directory and name joined and returns the length without the NUL, or 0 and an empty
// string for an unused number. The buffer must hold FILEID_PATH_MAX + 1 bytes.
int32_t fileid_string(const FILEID_TABLE *table, uint16_t number, char *buffer)
{
  buffer[0] = '\0';
  if (number >= table->fi_count || table->fi_entries[number].fe_refs <= 0)
    return 0;
  const FILEID_ENTRY *e = &table->fi_entries[number];
  int32_t at = 0;
  if (e->fe_parent < table->fi_count && e->fe_parent != number &&
      table->fi_entries[e->fe_parent].fe_refs > 0) {
    const FILEID_ENTRY *d = &table->fi_entries[e->fe_parent];
    memcpy(buffer, table->fi_pool + d->fe_offset, (size_t)d->fe_len - 1);
    at = d->fe_len - 1;
  }
  int32_t own = e->fe_len - 1;
  if (at + own > FILEID_PATH_MAX)
    own = FILEID_PATH_MAX - at;  /* cannot happen for stored paths */
  memcpy(buffer + at, table->fi_pool + e->fe_offset, (size_t)own);
  buffer[at + own] = '\0';
  return at + own;
}

// Returns either a pointer into the pool, valid until the pool is compacted, grown or freed, or
// the module buffer, which the next call for an entry with a parent overwrites, whatever the
// table. Copy the result to keep it.
const char *fileid_get(const FILEID_TABLE *table, uint16_t number)
{
  if (number >= table->fi_count || table->fi_entries[number].fe_refs <= 0)
    return "";
  const FILEID_ENTRY *e = &table->fi_entries[number];
  if (e->fe_parent == FILEID_NONE)
    return table->fi_pool + e->fe_offset;
  fileid_string(table, number, fileid_path);
  return fileid_path;
}

// Returns 0 for a consistent table, 1 for wrong counters, 2 for a bad entry or string, 3 for a bad
// parent link or directory count, and 4 for two entries with the same name and parent, ignoring
// case.
int32_t fileid_check(const FILEID_TABLE *table)
{
  if (table->fi_used > table->fi_size || table->fi_size > FILEID_POOL_MAX ||
      table->fi_count > FILEID_ENTRY_MAX)
    return 1;
  uint32_t live = 0;
  for (uint16_t i = 0; i < table->fi_count; i++) {
    const FILEID_ENTRY *e = &table->fi_entries[i];
    if (e->fe_refs < 0)
      return 2;
    if (e->fe_refs == 0)
      continue;
    live += e->fe_len;
    // The shortest string is one character and its NUL. The sum is formed in 64 bits so that a
    // huge offset cannot wrap around and pass.
    if (e->fe_len < 2 || (uint64_t)e->fe_offset + e->fe_len > table->fi_used)
      return 2;
    const char *s = table->fi_pool + e->fe_offset;
    if (s[e->fe_len - 1] != '\0' || memchr(s, '\0', (size_t)e->fe_len - 1) != nullptr)
      return 2;
    uint32_t sig;
    fileid_hash(s, e->fe_len - 1, &sig);
    if (sig != e->fe_hash)
      return 2;
    for (uint16_t j = 0; j < i; j++) {
      const FILEID_ENTRY *o = &table->fi_entries[j];
      // Two half-open byte ranges overlap when each starts before the other ends; live strings
      // never share pool bytes.
      if (o->fe_refs > 0 && o->fe_offset < e->fe_offset + e->fe_len &&
          e->fe_offset < o->fe_offset + o->fe_len)
        return 2;
      if (o->fe_refs > 0 && o->fe_parent == e->fe_parent && o->fe_len == e->fe_len &&
          fold_cmp(table->fi_pool + o->fe_offset, s, e->fe_len) == 0)
        return 4;
    }
    // The last character sits just before the NUL, at fe_len - 2.
    bool is_dir = s[e->fe_len - 2] == '/';
    if (e->fe_parent != FILEID_NONE) {
      if (e->fe_parent >= table->fi_count || is_dir || memchr(s, '/', (size_t)e->fe_len - 1))
        return 3;
      const FILEID_ENTRY *d = &table->fi_entries[e->fe_parent];
      if (d->fe_refs <= 0 || d->fe_parent != FILEID_NONE ||
          table->fi_pool[d->fe_offset + d->fe_len - 2] != '/')
        return 3;
    }
  }
  // Free space is everything not held by live strings, holes included, and not merely the tail
  // after fi_used.
  if (table->fi_free != table->fi_size - live)
    return 1;
  for (uint16_t i = 0; i < table->fi_count; i++) {
    const FILEID_ENTRY *d = &table->fi_entries[i];
    if (d->fe_refs <= 0)
      continue;
    int32_t sum = 0;
    for (uint16_t j = 0; j < table->fi_count; j++)
      if (table->fi_entries[j].fe_refs > 0 && table->fi_entries[j].fe_parent == i)
        sum += table->fi_entries[j].fe_refs;
    // Names used 2 and 1 times need at least 3 uses of their directory. More is allowed, because
    // the directory may also have been inserted by itself.
    if (sum > d->fe_refs)
      return 3;
  }
  return 0;
}

/* ---- stored form ---- */

enum {
  // ST_ values are byte offsets in the leading counter block, SE_ values are offsets within each
  // entry record. They define the stored form, so it does not depend on structure padding.
  ST_USED = 0,
  ST_COUNT = 4,
  ST_SIZE = 8,
  ST_FREE = 12,
  ST_RESERVED = 16,
  SE_OFFSET = 0,
  SE_HASH = 4,
  SE_PARENT = 8,
  SE_REFS = 10,
  SE_LEN = 12,
};

static void put(uint8_t *at, const void *value, size_t width)
{
  // Values keep the byte order of the machine that writes them.
  memcpy(at, value, width);
}

uint32_t fileid_stored_size(const FILEID_TABLE *table)
{
  return FILEID_COUNTERS_SIZE + FILEID_ENTRY_SIZE * (uint32_t)table->fi_count + table->fi_size;
}

uint32_t fileid_store(const FILEID_TABLE *table, uint8_t *out, uint32_t size)
{
  uint32_t need = fileid_stored_size(table);
  if (size < need)
    return 0;
  // Clears the bytes between and after the fields, which would otherwise carry whatever the buffer
  // held before.
  memset(out, 0, FILEID_COUNTERS_SIZE + FILEID_ENTRY_SIZE * (size_t)table->fi_count);
  put(out + ST_USED, &table->fi_used, 4);
  put(out + ST_COUNT, &table->fi_count, 2);
  put(out + ST_SIZE, &table->fi_size, 4);
  put(out + ST_FREE, &table->fi_free, 4);
  put(out + ST_RESERVED, &table->fi_reserved, 4);
  uint8_t *at = out + FILEID_COUNTERS_SIZE;
  for (uint16_t i = 0; i < table->fi_count; i++, at += FILEID_ENTRY_SIZE) {
    const FILEID_ENTRY *e = &table->fi_entries[i];
    put(at + SE_OFFSET, &e->fe_offset, 4);
    put(at + SE_HASH, &e->fe_hash, 4);
    put(at + SE_PARENT, &e->fe_parent, 2);
    put(at + SE_REFS, &e->fe_refs, 2);
    at[SE_LEN] = e->fe_len;
  }
  // The whole pool is written, holes and tail included, so the stored offsets stay valid
  // unchanged.
  if (table->fi_size > 0)
    memcpy(at, table->fi_pool, table->fi_size);
  return need;
}

int32_t fileid_load(FILEID_TABLE *table, const uint8_t *in, uint32_t size)
{
  if (size < FILEID_COUNTERS_SIZE)
    return S_SHAREDTAB;
  // Everything is built in a local table, so a failed load leaves the caller's table untouched.
  FILEID_TABLE loaded;
  memset(&loaded, 0, sizeof loaded);
  uint16_t count;
  uint32_t pool_size;
  memcpy(&count, in + ST_COUNT, 2);
  memcpy(&pool_size, in + ST_SIZE, 4);
  // The limits are tested before the sizes enter the sum, and the sum before anything beyond the
  // counters is read.
  if (count > FILEID_ENTRY_MAX || pool_size > FILEID_POOL_MAX ||
      size < FILEID_COUNTERS_SIZE + FILEID_ENTRY_SIZE * (uint32_t)count + pool_size)
    return S_SHAREDTAB;
  if (fileid_init(&loaded, count, pool_size) != 0)
    return S_NOMEMORY;
  // fileid_init has set the entry count and pool size; its fresh free count is replaced here by
  // the stored one, which fileid_check then verifies.
  memcpy(&loaded.fi_used, in + ST_USED, 4);
  memcpy(&loaded.fi_free, in + ST_FREE, 4);
  memcpy(&loaded.fi_reserved, in + ST_RESERVED, 4);
  const uint8_t *at = in + FILEID_COUNTERS_SIZE;
  for (uint16_t i = 0; i < count; i++, at += FILEID_ENTRY_SIZE) {
    FILEID_ENTRY *e = &loaded.fi_entries[i];
    memcpy(&e->fe_offset, at + SE_OFFSET, 4);
    memcpy(&e->fe_hash, at + SE_HASH, 4);
    memcpy(&e->fe_parent, at + SE_PARENT, 2);
    memcpy(&e->fe_refs, at + SE_REFS, 2);
    e->fe_len = at[SE_LEN];
  }
  if (pool_size > 0)
    memcpy(loaded.fi_pool, at, pool_size);
  if (fileid_check(&loaded) != 0) {
    fileid_deinit(&loaded);
    return S_SHAREDTAB;
  }
  // The old contents are released only now. The assignment hands the new blocks to the caller's
  // table, so the local copy must not be freed.
  fileid_deinit(table);
  *table = loaded;
  return 0;
}
