/*
 * Checks the digest and encoding helpers against fixed known vectors. This covers one-shot
 * SHA-256, SHA-1 and MD5, the streaming SHA-256 and MD5 objects with Update and Finish,
 * HMAC-SHA-256, standard and URL-safe Base64, lowercase hex and RandomBytes. Digest results pass
 * through HexLower or Base64Std, so those encoders are checked alongside each digest.
 */
#include "core/digest.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Keeps the key and data columns of the HMAC table short.
std::string Repeat(char c, size_t n) { return std::string(n, c); }

// FIPS 180-2 appendix vectors and the RFC 1321 test suite.
TEST(DigestTest, PublishedVectors) {
  // The million-byte input runs across many blocks and a large length field. twoBlocks is 56
  // bytes: 56 plus the 0x80 marker plus the 8-byte length is 65, so the padding spills into a
  // second 64-byte block.
  const std::string million(1000000, 'a');
  const std::string twoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  struct Case {
    std::string input;
    std::string sha256, sha1, md5;  // empty: no published value used
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
      {twoBlocks, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1", ""},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f", ""},
      {"a", "", "", "0cc175b9c0f1b6a831c399e269772661"},
      {"message digest", "", "", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "", "", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "", "",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // Only the first 20 bytes label a failure, so the million-byte case does not flood the output.
    const std::string name = c.input.substr(0, 20);
    // An empty expected string means the table gives no value for that digest, and the check is
    // skipped. The empty input itself is still checked, because its expected strings are not
    // empty.
    if (!c.sha256.empty()) {
      EXPECT_EQ(core::HexLower(core::Sha256(c.input)), c.sha256) << name;
    }
    if (!c.sha1.empty()) {
      EXPECT_EQ(core::HexLower(core::Sha1(c.input)), c.sha1) << name;
    }
    if (!c.md5.empty()) {
      EXPECT_EQ(core::HexLower(core::Md5(c.input)), c.md5) << name;
    }
  }
}

// Pieces of every size across block edges give the one-shot digest, and
// Finish starts over.
TEST(DigestTest, StreamsMatchOneShotAndRestart) {
  // Byte i is 7*i narrowed to char, varied enough that a misplaced or repeated piece changes the
  // digest.
  std::string data;
  for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>(i * 7));
  // Piece sizes straddle the 64-byte block: 55, 64 and 65 end just before, on and just after a
  // block edge, while 1 and 999 test the extremes. substr clamps the last piece when 1000 is not a
  // multiple of the size.
  for (size_t piece : {1u, 3u, 55u, 64u, 65u, 999u}) {
    core::Sha256Stream sha;
    core::Md5Stream md5;
    for (size_t at = 0; at < data.size(); at += piece) {
      sha.Update(std::string_view(data).substr(at, piece));
      md5.Update(std::string_view(data).substr(at, piece));
    }
    EXPECT_EQ(sha.Finish(), core::Sha256(data)) << piece;
    EXPECT_EQ(md5.Finish(), core::Md5(data)) << piece;
    // Finish also resets the stream, so a second Finish with no Update in between yields the
    // digest of empty input.
    EXPECT_EQ(sha.Finish(), core::Sha256("")) << piece;
    EXPECT_EQ(md5.Finish(), core::Md5("")) << piece;
  }
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is a truncated output), and a
// key of exactly one block, which is used as it is.
TEST(DigestTest, HmacSha256Vectors) {
  // Bytes 1 through 25, the key of the fourth table row.
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  struct Case {
    std::string key, data, want;
  };
  const Case cases[] = {
      {Repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Repeat('\xaa', 20), Repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, Repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Repeat('\xaa', 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
      {Repeat('k', 64), "data", "93244b031118b8060c6619e5900fcf916faefb2d8d020fecb22ae0f62275db08"},
  };
  // The two 131-byte keys exceed the 64-byte block and are hashed before use. The shorter keys are
  // padded to the block, and the 64-byte key needs neither step.
  for (const auto& c : cases) EXPECT_EQ(core::HexLower(core::HmacSha256(c.key, c.data)), c.want) << c.data;
}

// RFC 4648 section 10, and the two characters where the alphabets differ.
TEST(DigestTest, Base64Forms) {
  struct Case {
    std::string in, std, urlPadded, urlBare;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8=", "-_8"},
      {"\xff\xef\xbe", "/+++", "_---", "_---"},
  };
  // The bare URL form only drops the trailing '=' characters. The last two rows produce the two
  // positions where the standard '+' and '/' become '-' and '_'.
  for (const auto& c : cases) {
    EXPECT_EQ(core::Base64Std(c.in), c.std) << c.in;
    EXPECT_EQ(core::Base64Url(c.in, true), c.urlPadded) << c.in;
    EXPECT_EQ(core::Base64Url(c.in, false), c.urlBare) << c.in;
  }
  // A 16-byte digest encodes to 24 characters: six 3-byte groups, the last holding one byte, hence
  // two '=' of padding.
  const core::Md5Digest sum = core::Md5("");
  EXPECT_EQ(core::Base64Std(sum), "1B2M2Y8AsgTpgAmY7PhCfg==");  // a Content-MD5 header
  // The length is passed explicitly because the data begins with a NUL byte, where a plain C
  // string would end.
  EXPECT_EQ(core::HexLower(std::string_view("\x00\x7f\x80\xff", 4)), "007f80ff");
}

// Zero is a valid length and yields an empty result. Eight 16-byte draws must all differ, which a
// constant or repeating source would fail.
TEST(DigestTest, RandomBytesLengthsAndVariety) {
  for (size_t n : {0u, 1u, 16u, 300u}) {
    auto bytes = core::RandomBytes(n);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
    EXPECT_EQ(bytes->size(), n);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) seen.insert(core::RandomBytes(16).value());
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
