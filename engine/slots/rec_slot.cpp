/*
 * rec_slot.cpp: database addresses, set and member links, optional-key bits
 * and the small record-type helpers the record operations share.
 */
#include <string.h>

#include "frame.h"
#include "dict/dict.h"
#include "cache/dio.h"
#include "slots/slots.h"
#include "slots/slot_fast.h"

extern "C" {

// Out-of-range input is wrapped, not refused: file keeps its low 8 bits and slot its low 24, so
// file 2, slot 5 gives 0x02000005, while file 256 encodes as file 0. Validity is check_dba's
// concern.
HYDB_API int d_encode_dba(int16_t file, int32_t slot, DBA *dba)
{
  if (dba != NULL)
    *dba = ((DBA)((uint32_t)file & 0xFFu) << 24) | ((DBA)slot & 0xFFFFFFu);
  return 0;
}

// Either output pointer may be null when the caller wants only the other half.
HYDB_API int d_decode_dba(DBA dba, int16_t *file, int32_t *slot)
{
  if (file != NULL)
    *file = (int16_t)(dba >> 24);
  if (slot != NULL)
    *slot = (int32_t)(dba & 0xFFFFFFu);
  return 0;
}

/* Global record type of a live slot, or -1 for a deleted slot or one whose
 * type word names no record type stored in the file its own address names:
 * link offsets are only known to fit the slots of the type's own file, so a
 * damaged type word must never select another type's offsets. */
static int32_t slot_rec(const char *slot)
{
  // rs_rtype drops the record lock bit, so a locked record still maps to its type. Clearing that
  // bit leaves the sign alone, so a deleted slot stays negative and fails the range check below.
  int16_t t = rs_rtype(slot);
  const DB_ENTRY *db = db_global.cur_db_entry;
  if (t < 0 || t >= db->db_record_count)
    return -1;
  int32_t rec = (int32_t)t + db->db_first_record;
  if (db_global.record_table[rec].rec_file !=
      db->db_first_file + dba_file(rs_dba(slot)))
    return -1;
  return rec;
}

static int32_t set_link_len(const SET_DEF *sd)
{
  return (sd->set_flags & SET_FLAG_STAMPED) ? SET_LINK_STAMPED_LEN
                                            : SET_LINK_LEN;
}

int32_t r_gset(int32_t set, const char *slot, SET_LINK *link)
{
  const SET_DEF *sd = &db_global.set_table[set];
  // A deleted or damaged slot makes slot_rec return -1, which matches no owner index, so it ends
  // in the same status as a slot of the wrong type.
  if (slot_rec(slot) != sd->set_owner)
    return dberr(S_INVOWN);
  memcpy(link, slot + sd->set_link_offset, (size_t)set_link_len(sd));
  db_status = 0;
  return 0;
}

int32_t r_pset(int32_t set, char *slot, const SET_LINK *link)
{
  const SET_DEF *sd = &db_global.set_table[set];
  // The owner test must come before the copy: set_link_offset fits only the owner type's layout,
  // and in another type's slot the write would overwrite unrelated bytes.
  if (slot_rec(slot) != sd->set_owner)
    return dberr(S_INVOWN);
  memcpy(slot + sd->set_link_offset, link, (size_t)set_link_len(sd));
  db_status = 0;
  return 0;
}

/* Member-link offset of the slot's type in set, or -1. */
static int32_t member_offset(int32_t set, const char *slot)
{
  const SET_DEF *sd = &db_global.set_table[set];
  int32_t rec = slot_rec(slot);
  if (rec < 0)
    return -1;
  for (int32_t m = 0; m < sd->set_member_count; m++) {
    const MEMBER_DEF *md = &db_global.member_table[sd->set_first_member + m];
    if (md->mem_rec == rec)
      return md->mem_link_offset;
  }
  return -1;
}

int32_t r_gmem(int32_t set, const char *slot, MEMBER_LINK *link)
{
  int32_t off = member_offset(set, slot);
  if (off < 0)
    return dberr(S_INVMEM);
  memcpy(link, slot + off, MEMBER_LINK_LEN);
  db_status = 0;
  return 0;
}

int32_t r_pmem(int32_t set, char *slot, const MEMBER_LINK *link)
{
  int32_t off = member_offset(set, slot);
  if (off < 0)
    return dberr(S_INVMEM);
  memcpy(slot + off, link, MEMBER_LINK_LEN);
  db_status = 0;
  return 0;
}

int32_t r_optkey_no(const FIELD_DEF *fd)
{
  // The cast to unsigned keeps a set top bit from being sign-extended by the shift: flags 0x8400
  // give 33, not a negative number.
  return (int32_t)((uint16_t)fd->fld_flags >> RS_OPTKEY_SHIFT);
}

/* Byte offset in the slot and mask of the optional-key bit of fd; 0 when
 * the field is not an optional key. */
static int32_t optkey_place(const FIELD_DEF *fd, int32_t *off,
                            unsigned char *mask)
{
  int32_t k = r_optkey_no(fd);
  if (k == 0)
    return 0;
  const RECORD_DEF *rd = &db_global.record_table[fd->fld_rec];
  // Numbers start at 1 and bits fill each byte from the top. Optional key 10 of a timestamped type
  // lies in byte 14 + 9 / 8 = 15, with mask 1 << (7 - 1) = 0x40.
  int32_t base = (rd->rec_flags & REC_FLAG_STAMPED) ? RS_OPTKEY_STAMPED
                                                    : RS_OPTKEY;
  *off = base + (k - 1) / 8;
  *mask = (unsigned char)(1u << (7 - (k - 1) % 8));
  return 1;
}

int32_t r_setopt(const FIELD_DEF *fd, char *slot)
{
  int32_t off = 0;
  unsigned char mask = 0;
  if (!optkey_place(fd, &off, &mask))
    return dberr(S_OPTKEYIDX);
  slot[off] = (char)((unsigned char)slot[off] | mask);
  db_status = 0;
  return 0;
}

int32_t r_clropt(const FIELD_DEF *fd, char *slot)
{
  int32_t off = 0;
  unsigned char mask = 0;
  if (!optkey_place(fd, &off, &mask))
    return dberr(S_OPTKEYIDX);
  slot[off] = (char)((unsigned char)slot[off] & (unsigned char)~mask);
  return 0;
}

int32_t r_tstopt(const FIELD_DEF *fd, const char *slot)
{
  int32_t off = 0;
  unsigned char mask = 0;
  if (!optkey_place(fd, &off, &mask))
    return dberr(S_OPTKEYIDX);
  // The set state is assigned directly and not raised through dberr. A nonzero return may also be
  // S_OPTKEYIDX, so callers must compare with S_DUPLICATE.
  db_status = ((unsigned char)slot[off] & mask) ? S_DUPLICATE : 0;
  return db_status;
}

int32_t r_has_key(const FIELD_DEF *fd, const char *slot)
{
  if (fd->fld_key == 'n')
    return 0;
  int32_t off = 0;
  unsigned char mask = 0;
  // No optional-key number means the key is mandatory, so its entry exists whatever the slot
  // holds.
  if (!optkey_place(fd, &off, &mask))
    return 1;
  return ((unsigned char)slot[off] & mask) ? 1 : 0;
}

int32_t r_field_end(int32_t rec)
{
  const RECORD_DEF *rd = &db_global.record_table[rec];
  int32_t f = rd->rec_first_field;
  // A type without fields of its own, such as the system record with count -1, yields an empty
  // range.
  if (rd->rec_field_count <= 0)
    return f;
  // The end is found by owner, not by adding rec_field_count, so this relies on a type's entries
  // being contiguous in the field table.
  while (f < db_global.field_count && db_global.field_table[f].fld_rec == rec)
    f++;
  return f;
}

int32_t r_api_field(int32_t field)
{
  const FIELD_DEF *fd = &db_global.field_table[field];
  const RECORD_DEF *rd = &db_global.record_table[fd->fld_rec];
  int32_t r = fd->fld_rec - db_global.cur_db_entry->db_first_record;
  // The third field of the database's second record type gives 1 * 1000 + 2 = 1002.
  return r * FLD_REC_MULT + (field - rd->rec_first_field);
}

uint32_t r_slot_ustamp(int32_t rec, const char *slot)
{
  return slot_ustamp_fast(rec, slot);
}

// Unlike slot_rec, this compares the type's file with the address the caller read, not with the
// one stored in the slot. *rec is written only on success.
int32_t r_slot_type(DBA dba, const char *slot, int32_t *rec)
{
  const DB_ENTRY *db = db_global.cur_db_entry;
  int16_t t = rs_rtype(slot);
  if (t < 0) {
    db_status = S_DELETED;
    return S_DELETED;
  }
  if (t >= db->db_record_count)
    return dberr(S_INVADDR);
  int32_t r = db->db_first_record + t;
  if (db_global.record_table[r].rec_file != db->db_first_file + dba_file(dba))
    return dberr(S_INVADDR);
  *rec = r;
  db_status = 0;
  return 0;
}

int32_t r_read_nolock(DBA dba, char **slot)
{
  // The value returned here must go back to dio_unchecked_end, which runs even when the read
  // fails, so the exemption never outlasts this one read.
  int16_t unchecked = dio_unchecked_begin();
  int32_t status = dio_read(dba, slot, 1);
  dio_unchecked_end(unchecked);
  return status;
}

int32_t r_may_write(int32_t file)
{
  if (db_global.open_mode != OPEN_MODE_SHARED)
    return 0;
  int32_t status = dio_may_write(file);
  return status != 0 ? dberr(status) : 0;
}

}  /* extern "C" */
