/*
 * Turns page 0 of an open file into a Header. ReadHeader first recognises the signature, then
 * picks the layout from the version byte, and only then unmasks the header area and reads the
 * fields that lie in it. The password is kept as the bytes the user's input would encode to, with
 * padding removed. CheckPassword relies on that form and encodes its argument the same way, which
 * for Jet 3 needs the code page from EffectiveCodePage.
 */
#include "header.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bytes.h"
#include "jet/status.h"
#include "rc4.h"
#include "text.h"

namespace jet {

using namespace format;

// The stored code page counts only when it is one of those listed; otherwise the sort order
// decides. With code_page 0 and sort_order 0x0415, the low ten bits are 0x15 and the result is
// 1250.
int Header::EffectiveCodePage() const {
  switch (code_page) {
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
    case 874:
    case 932:
    case 936:
    case 949:
    case 950:
      return code_page;
    default:
      break;
  }
  switch (sort_order & 0x3FF) {  // primary language of the LCID
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x02:
    case 0x2F:
    case 0x1A:  // ru, uk, be, bg, mk, sr
      // Croatian (0x041A) shares primary language 0x1A with Serbian but is written in Latin
      // script, so the whole LCID has to be compared here.
      return (sort_order == 0x041A) ? 1250 : 1251;
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1B:
    case 0x24:  // cs, hu, pl, ro, sk, sl
      return 1250;
    case 0x08:
      return 1253;
    case 0x1F:
      return 1254;
    default:
      return 1252;
  }
}

Header ReadHeader(File* file) {
  const std::string& path = file->path();
  const uint64_t size = file->Size();
  // Without the signature it is no Jet file at all (3343); with it, a short file is a damaged one.
  if (size < kHeaderMagicOffset + kHeaderMagicLength)
    Raise(Dao::kUnrecognizedFormat, {path},
          "page 0: " + std::to_string(size) + " bytes, too short for a Jet signature");
  Header h;
  h.page.resize(kJet3PageSize);
  // A file shorter than the buffer leaves zeros at its end, so the signature and version tests
  // below stay inside initialised memory.
  file->Read(
      0, std::as_writable_bytes(std::span<uint8_t>(h.page).first(std::min<uint64_t>(size, kJet3PageSize))));
  const uint8_t* p = h.page.data();
  if (p[0] != kPageHeader || std::memcmp(p + kHeaderMagicOffset, kHeaderMagic, kHeaderMagicLength) != 0) {
    if (std::memcmp(p + kHeaderMagicOffset, "Standard ACE DB", kHeaderMagicLength) == 0)
      Raise(Dao::kUnrecognizedFormat, {path}, "ACE (Access 2007+) file");
    Raise(Dao::kUnrecognizedFormat, {path}, "page 0: no Jet signature");
  }
  if (size < kJet3PageSize)
    ThrowCorrupt(path, "page 0: file is " + std::to_string(size) + " bytes, shorter than one page");
  h.version = p[kHeaderVersion];
  if (h.version == kVersionJet3) {
    h.layout = &kJet3;
  } else if (h.version == kVersionJet4) {
    h.layout = &kJet4;
    if (size < kJet4PageSize) ThrowCorrupt(path, "page 0: file is shorter than one Jet 4 page");
    // Resizing may move the buffer, so p is taken again after the full page has been read.
    h.page.resize(kJet4PageSize);
    file->Read(0, std::as_writable_bytes(std::span<uint8_t>(h.page)));
    p = h.page.data();
  } else {
    Raise(Dao::kUnrecognizedFormat, {path}, "page 0: version byte " + std::to_string(h.version));
  }
  const uint32_t mask_len = h.jet4() ? kHeaderMaskLengthJet4 : kHeaderMaskLengthJet3;
  // The version byte at 0x14 lies before the masked area, which is why it could be read already;
  // the fields below are readable only from here on. This must run exactly once, as a second pass
  // would mask the area again.
  Rc4Apply(kHeaderMaskKey, std::span<uint8_t>(h.page).subspan(kHeaderMaskStart, mask_len));
  p = h.page.data();
  h.code_page = LoadU16(p + kHeaderCodePage);
  h.database_key = LoadU32(p + kHeaderDatabaseKey);
  if (h.jet4()) {
    h.sort_order = LoadU16(p + kHeaderSortOrderJet4);
    h.sort_version = p[kHeaderSortVersionJet4];
    h.creation_date = LoadF64(p + kHeaderCreationDateJet4);
    uint8_t mask[4] = {0, 0, 0, 0};
    const double days = h.creation_date;
    // The mask is the creation date's whole days as a 32-bit integer: 36526.5 gives 0x00008EAE.
    // Converting a double outside that range would be undefined, so such a date leaves the mask at
    // zero and the password bytes unchanged.
    if (std::isfinite(days) && days > -2147483648.0 && days < 2147483648.0) {
      StoreU32(mask, static_cast<uint32_t>(static_cast<int32_t>(std::trunc(days))));
    }
    h.password.assign(p + kHeaderPassword, p + kHeaderPassword + kHeaderPasswordLengthJet4);
    for (size_t i = 0; i < h.password.size(); ++i) h.password[i] ^= mask[i % 4];
    // Trailing zero UCS-2 units are padding.
    while (h.password.size() >= 2 && h.password[h.password.size() - 1] == 0 &&
           h.password[h.password.size() - 2] == 0)
      h.password.resize(h.password.size() - 2);
  } else {
    h.sort_order = LoadU16(p + kHeaderSortOrderJet3);
    h.password.assign(p + kHeaderPassword, p + kHeaderPassword + kHeaderPasswordLengthJet3);
    while (!h.password.empty() && h.password.back() == 0) h.password.pop_back();
  }
  return h;
}

void CheckPassword(const Header& header, const std::string& password) {
  if (header.password.empty()) return;
  std::string given;
  if (header.jet4()) {
    given = Utf8ToUtf16Le(password);
  } else {
    given = CodePage(header.EffectiveCodePage()).Encode(password);
  }
  // Sizes are compared first, so memcmp cannot read past the shorter string.
  const bool same = given.size() == header.password.size() &&
                    std::memcmp(given.data(), header.password.data(), given.size()) == 0;
  if (!same)
    Raise(Dao::kBadPassword, {},
          password.empty() ? "the database has a password; none was given" : "the password does not match");
}

}  // namespace jet
