/*
 * key_check.cpp: the tree checker. Walks one key file in order and checks
 * invariants K1-K4 of key.h (and K5, the agreement with the records, on
 * request), stopping at the first fault, which it describes.
 *
 * The walk reads nodes through the cache without holds and reads a node
 * again after every step that may have used the cache, so it never relies
 * on a stale page pointer. Recursion is bounded by CHECK_MAX_DEPTH.
 */
#include <stdio.h>
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "compare/compare.h"
#include "slots/slots.h"
#include "key/key.h"

// The root is depth 0, so a page at depth 64 is still read and one at depth 65 is a fault. This
// bounds the stack even when a damaged file links many distinct pages in one long line.
enum { CHECK_MAX_DEPTH = 64 };

// State shared by the passes of one key_check run. The walk fills seen and count_of, which the
// chain and count passes then test, so the passes must run in that order. count_of is the second
// half of the field_of block and is never freed by itself.
typedef struct CHECK_STATE {
  KEY_CHECK_REPORT *rep;
  int32_t flags;
  int32_t file;
  int32_t next;             /* pages 1 .. next - 1 exist */
  const DB_ENTRY *db;
  int32_t nkeys;            /* key fields of the database */
  int32_t *field_of;        /* prefix -> global field of this file, or -1 */
  int32_t *count_of;        /* prefix -> entries in the tree */
  unsigned char *seen;      /* bit per page: reached or on the chain
                               (frame.h bit maps) */
  int32_t leaf_depth;
  // Stays 0 until the first entry has been checked, since that entry has no predecessor to compare
  // with.
  int32_t have_prev;
  char prev[KEY_BODY_MAX];
} CHECK_STATE;

/* Records the first fault; returns -910. */
static int32_t fault(CHECK_STATE *cs, int32_t page, int32_t slot,
                     const char *what)
{
  KEY_CHECK_REPORT *rep = cs->rep;
  rep->fault_page = page;
  rep->fault_slot = slot;
  snprintf(rep->text, sizeof(rep->text), "key file %d page %d slot %d: %s",
           (int)cs->file, (int)page, (int)slot, what);
  return S_KEYERR;
}

/* Checks one entry body (prefix, value, address) at (page, slot). */
static int32_t check_entry(CHECK_STATE *cs, int32_t page, int32_t slot,
                           const char *body)
{
  const TASK *t = &db_global;
  int16_t prefix;
  memcpy(&prefix, body, 2);
  // Must come first, because prefix indexes field_of here and count_of below. A value of -1 in
  // field_of marks a prefix that belongs to no key field of this file.
  if (prefix < 0 || prefix >= cs->nkeys || cs->field_of[prefix] < 0)
    return fault(cs, page, slot, "prefix names no key field of this file");
  int32_t field = cs->field_of[prefix];
  const FIELD_DEF *fd = &t->field_table[field];
  int32_t len = fd->fld_len;
  // The body is a 2-byte prefix, the value and a 4-byte address. With a 10-byte field, the bytes
  // from 16 on must be zero.
  for (int32_t i = 2 + len + 4; i < key_ctx.slot_len - KEY_SLOT_PREFIX &&
                                i < KEY_BODY_MAX; i++)
    if (body[i] != 0)
      return fault(cs, page, slot, "bytes after the address are not zero");
  if (cs->have_prev) {
    int16_t pp;
    memcpy(&pp, cs->prev, 2);
    int32_t c = pp < prefix ? -1 : pp > prefix ? 1 : 0;
    // Values are compared only under equal prefixes, since fd describes both of them only then.
    // Equal values fall back to the address, so duplicates must have rising addresses and an exact
    // repeat is a fault.
    if (c == 0)
      c = fldcmp(fd, cs->prev + 2, body + 2);
    if (c == 0)
      c = ADDRcmp(cs->prev + 2 + len, body + 2 + len);
    if (c >= 0)
      return fault(cs, page, slot, "entries out of order");
  }
  memcpy(cs->prev, body, KEY_BODY_MAX);
  cs->have_prev = 1;
  cs->rep->entries++;
  cs->count_of[prefix]++;
  if (!(cs->flags & KEY_CHECK_RECORDS))
    return 0;

  DBA dba;
  memcpy(&dba, body + 2 + len, 4);
  // The top 8 bits are the file number relative to the database and the low 24 the slot:
  // 0x02000005 is slot 5 of the third file.
  int32_t rel = (int32_t)(dba >> 24), s = (int32_t)(dba & 0xFFFFFFu);
  if (rel >= cs->db->db_file_count)
    return fault(cs, page, slot, "address outside the database");
  int32_t df = cs->db->db_first_file + rel;
  int32_t dnext = 0;
  int32_t st = dio_pznext((int16_t)df, &dnext);
  if (st != 0)
    return st;
  if (t->file_table[df].file_type != 'd' || s < 1 || s >= dnext)
    return fault(cs, page, slot, "address names no slot of a data file");
  char *rs = NULL;
  if ((st = dio_slot_read(df, s, &rs, 0)) != 0)
    return st;
  int16_t type = rs_rtype(rs);
  if (type < 0)
    return fault(cs, page, slot, "entry of a deleted record");
  // The type must match before the field is read, because the optional-key bit and the field
  // offset apply only to the record type that owns fd.
  if (cs->db->db_first_record + type != fd->fld_rec)
    return fault(cs, page, slot, "record type does not own the key field");
  if (!r_has_key(fd, rs))
    return fault(cs, page, slot, "optional key stored but its bit is clear");
  char value[KEY_MAX_LEN];
  // key_fldval yields the stored form, with descending components already converted, so the
  // comparison can be byte for byte.
  key_fldval(field, rs + t->record_table[fd->fld_rec].rec_data_offset, value);
  if (memcmp(value, body + 2, (size_t)len) != 0)
    return fault(cs, page, slot, "value differs from the record's field");
  return 0;
}

// In-order recursion: child i, entry i, and last child n. Entries therefore reach check_entry in
// key order across the whole tree, and a single remembered predecessor is enough to check the
// order between nodes too.
static int32_t walk(CHECK_STATE *cs, int32_t page, int32_t depth)
{
  char *node;
  int32_t st;
  if (depth > CHECK_MAX_DEPTH)
    return fault(cs, page, -1, "tree deeper than any sound tree");
  // The range test precedes the bit test so that page cannot index outside the seen map.
  if (page < KEY_ROOT || page >= cs->next)
    return fault(cs, page, -1, "child pointer outside the file");
  if (is_bit_set(cs->seen, page))
    return fault(cs, page, -1, "page reached twice");
  // Marked before descending, so a child pointer back to an ancestor is caught on the second
  // arrival.
  bit_set(cs->seen, page);
  cs->rep->nodes++;
  if (depth + 1 > cs->rep->depth)
    cs->rep->depth = depth + 1;
  if ((st = dio_get(cs->file, page, &node, 0)) != 0)
    return st;
  int32_t n = node_count(node);
  if (n < 0 || n > key_ctx.max_slots - 1)
    return fault(cs, page, -1, "slot count outside 0 .. max_slots - 1");
  int32_t leaf = node_child(node, 0) == KEY_NO_CHILD;
  for (int32_t i = 1; i <= n; i++)
    if ((node_child(node, i) == KEY_NO_CHILD) != leaf)
      return fault(cs, page, i, "leaf and internal child pointers mixed");
  // An empty root is allowed only as a leaf. Other nodes may hold one entry less than mid_slot,
  // because rebalance can leave them so: with max_slots 10, neighbours of 4 and 5 entries are too
  // full to merge (4 + 5 + 1 = 10) and too even to borrow.
  if (page == KEY_ROOT ? !leaf && n < 1
                       : n < 1 || n < key_ctx.mid_slot - 1)
    return fault(cs, page, -1, "node below its fill bound");
  if (leaf) {
    if (cs->leaf_depth < 0)
      cs->leaf_depth = depth;
    else if (cs->leaf_depth != depth)
      return fault(cs, page, -1, "leaves at different depths");
  }
  for (int32_t i = 0; i <= n; i++) {
    if (!leaf) {
      // The recursion for the previous child may have reused the cache page, so node is fetched
      // again before its next child pointer is read.
      if ((st = dio_get(cs->file, page, &node, 0)) != 0)
        return st;
      if ((st = walk(cs, node_child(node, i), depth + 1)) != 0)
        return st;
    }
    if (i == n)
      break;
    if ((st = dio_get(cs->file, page, &node, 0)) != 0)
      return st;
    if (node_count(node) != n)
      return fault(cs, page, i, "node changed during the check");
    // A private copy, because check_entry may read record slots through the cache while still
    // using the body.
    char body[KEY_BODY_MAX];
    memset(body, 0, sizeof(body));
    int32_t blen = key_ctx.slot_len - KEY_SLOT_PREFIX;
    memcpy(body, node_cslot(node, i) + KEY_SLOT_PREFIX,
           (size_t)(blen < KEY_BODY_MAX ? blen : KEY_BODY_MAX));
    // check_entry sees only the first KEY_BODY_MAX bytes, so the tail of a longer slot is tested
    // here.
    for (int32_t b = KEY_BODY_MAX; b < blen; b++)
      if (node_cslot(node, i)[KEY_SLOT_PREFIX + b] != 0)
        return fault(cs, page, i, "bytes after the address are not zero");
    if ((st = check_entry(cs, page, i, body)) != 0)
      return st;
  }
  return 0;
}

// Needs the seen map of a completed walk: a chained page already marked is either in the tree or
// chained twice. Afterwards each page from the root up must be marked, which exposes pages that
// belong to neither.
static int32_t check_chain(CHECK_STATE *cs)
{
  int32_t d = db_global.pz_table[cs->file].dchain;
  for (int32_t steps = 0; d != -1; steps++) {
    if (steps >= cs->next || d <= KEY_ROOT || d >= cs->next)
      return fault(cs, d, -1, "delete chain leaves the file");
    if (is_bit_set(cs->seen, d))
      return fault(cs, d, -1, "freed page reachable or chained twice");
    bit_set(cs->seen, d);
    cs->rep->free_nodes++;
    char *node;
    int32_t st = dio_get(cs->file, d, &node, 0);
    if (st != 0)
      return st;
    if (node_count(node) != 0)
      return fault(cs, d, -1, "freed page is not empty");
    // The link to the next freed page is stored inside the freed page itself; -1 ends the chain.
    memcpy(&d, node + PZ_KEY_CHAIN_OFFSET, 4);
  }
  for (int32_t p = KEY_ROOT; p < cs->next; p++)
    if (!is_bit_set(cs->seen, p))
      return fault(cs, p, -1, "page neither in the tree nor on the chain");
  return 0;
}

/* Counts the entries the records call for and compares per key field. */
static int32_t check_counts(CHECK_STATE *cs)
{
  const TASK *t = &db_global;
  const DB_ENTRY *db = cs->db;
  int32_t *want = (int32_t *)d_alloc((uint32_t)(sizeof(int32_t) * (size_t)cs->nkeys));
  if (want == NULL)
    return S_NOMEMORY;
  memset(want, 0, sizeof(int32_t) * (size_t)cs->nkeys);
  int32_t st = 0;
  for (int32_t df = db->db_first_file;
       st == 0 && df < db->db_first_file + db->db_file_count; df++) {
    if (t->file_table[df].file_type != 'd')
      continue;
    int32_t dnext = 0;
    if ((st = dio_pznext((int16_t)df, &dnext)) != 0)
      break;
    for (int32_t s = 1; s < dnext && st == 0; s++) {
      char *rs = NULL;
      if ((st = dio_slot_read(df, s, &rs, 0)) != 0)
        break;
      int16_t type = rs_rtype(rs);
      if (type < 0 || type >= db->db_record_count)
        continue;
      int32_t rec = db->db_first_record + type;
      for (int32_t f = t->record_table[rec].rec_first_field; f < r_field_end(rec); f++) {
        const FIELD_DEF *fd = &t->field_table[f];
        if (fd->fld_keyfile == cs->file && r_has_key(fd, rs))
          want[fd->fld_keyno - db->db_first_keyno]++;
      }
    }
  }
  // The walk has already matched each entry to a live record and shown that no entry repeats, so
  // equal totals mean that no record lacks its entry. On a fault the slot number reported is the
  // key prefix, with page 0.
  for (int32_t p = 0; st == 0 && p < cs->nkeys; p++)
    if (want[p] != cs->count_of[p])
      st = fault(cs, 0, p, "records and entries of a key field differ in number");
  d_free((void **)&want);
  return st;
}

// Returns 0, the first fault or a cache or memory error, with the findings in rep. It finds the
// database that owns the file, points key_ctx at the file, builds the prefix table, then runs the
// walk, the chain pass and, on request, the count pass.
int32_t key_check(int32_t file, int32_t flags, KEY_CHECK_REPORT *rep)
{
  const TASK *t = &db_global;
  CHECK_STATE cs;
  memset(&cs, 0, sizeof(cs));
  memset(rep, 0, sizeof(*rep));
  rep->fault_slot = -1;
  cs.rep = rep;
  cs.flags = flags;
  cs.file = file;
  cs.leaf_depth = -1;
  for (int32_t d = 0; d < t->db_count && cs.db == NULL; d++) {
    const DB_ENTRY *db = &t->db_table[d];
    if (file >= db->db_first_file && file < db->db_first_file + db->db_file_count)
      cs.db = db;
  }
  if (cs.db == NULL || t->file_table[file].file_type != 'k')
    return fault(&cs, 0, -1, "not a key file of an open database");

  // The node helpers and the walk take the page layout from key_ctx, so it is borrowed for this
  // file. From here on there is a single exit, which puts it back.
  KEY_CTX saved = key_ctx;
  const FILE_DEF *kf = &t->file_table[file];
  key_ctx.keyfile = file;
  key_ctx.slot_len = kf->file_slot_size;
  key_ctx.max_slots = kf->file_slots;
  key_ctx.mid_slot = kf->file_slots / 2;
  key_ctx.page_size = kf->file_page_size;

  int32_t st = dio_pznext((int16_t)file, &cs.next);
  const DB_ENTRY *db = cs.db;
  for (int32_t f = db->db_first_field; f < db->db_first_field + db->db_field_count; f++)
    if (t->field_table[f].fld_key != 'n')
      cs.nkeys++;
  // One bit for each page number from 0 to next - 1; 17 pages take 17 / 8 + 1 = 3 bytes.
  size_t map_bytes = (size_t)(cs.next / 8 + 1);
  int32_t slots = cs.nkeys > 0 ? cs.nkeys : 1;
  if (st == 0) {
    cs.field_of = (int32_t *)d_alloc((uint32_t)(sizeof(int32_t) * (size_t)slots * 2));
    cs.seen = (unsigned char *)d_alloc((uint32_t)map_bytes);
    if (cs.field_of == NULL || cs.seen == NULL)
      st = S_NOMEMORY;
  }
  if (st == 0) {
    cs.count_of = cs.field_of + slots;
    memset(cs.seen, 0, map_bytes);
    // The first half, field_of, starts at -1 for no field; the second half, count_of, starts at 0.
    for (int32_t p = 0; p < slots * 2; p++)
      cs.field_of[p] = p < slots ? -1 : 0;
    for (int32_t f = db->db_first_field; f < db->db_first_field + db->db_field_count; f++) {
      const FIELD_DEF *fd = &t->field_table[f];
      int32_t p = fd->fld_keyno - db->db_first_keyno;
      if (fd->fld_key != 'n' && fd->fld_keyfile == file && p >= 0 && p < cs.nkeys)
        cs.field_of[p] = f;
    }
    if (cs.next <= KEY_ROOT)
      st = fault(&cs, 0, -1, "file has no root page");
  }
  if (st == 0)
    st = walk(&cs, KEY_ROOT, 0);
  if (st == 0)
    st = check_chain(&cs);
  if (st == 0 && (flags & KEY_CHECK_RECORDS))
    st = check_counts(&cs);
  d_free((void **)&cs.field_of);
  d_free((void **)&cs.seen);
  key_ctx = saved;
  return st;
}
