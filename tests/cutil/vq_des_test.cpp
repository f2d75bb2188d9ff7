// Base64 and DES against known answers from independent implementations.
//
// Where the vectors come from:
// - Base64: RFC 4648 section 10, and Python 3's base64.b64encode for the
//   longer inputs; the line-broken forms are that output with CR LF after
//   every full line of 76 characters.
// - DES and triple DES: the OpenSSL command line, e.g.
//     printf abc | openssl enc -des-ecb -provider legacy -provider default -K 23255e716d373238 | xxd -p
//   (-des-ede3-ecb with a 24-byte key for triple DES; OpenSSL pads with
//   PKCS #5 as the kit does), and the worked example of the DES standard
//   literature (key 133457799BBCDFF1, block 0123456789ABCDEF).
#include "cutil/vq_des.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cutil/vqapi_tables.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 0xF];
  }
  return hex;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Bytes (i * step + offset) mod 256.
std::string Pattern(std::size_t length, int step, int offset) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * step + offset) % 256);
  return bytes;
}

struct Base64Case {
  std::string data;
  bool line_break;
  std::string text;
};

const std::string k57Mime =
    "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSL\r\n";

const std::vector<Base64Case>& Base64Cases() {
  static const std::vector<Base64Case> cases = {
      {"", false, ""},
      {"f", false, "Zg=="},
      {"fo", false, "Zm8="},
      {"foo", false, "Zm9v"},
      {"foob", false, "Zm9vYg=="},
      {"fooba", false, "Zm9vYmE="},
      {"foobar", false, "Zm9vYmFy"},
      {std::string("\x00\xff\x80\n\r", 5), false, "AP+ACg0="},
      {"foobar", true, "Zm9vYmFy"},
      {Pattern(58, 7, 3), false,
       "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSLkg=="},
      // 57 bytes fill one line exactly: the CR LF follows even at the end.
      {Pattern(57, 7, 3), true, k57Mime},
      {Pattern(58, 7, 3), true, k57Mime + "kg=="},
      {Pattern(200, 13, 5), true,
       "BRIfLDlGU2BteoeUoa67yNXi7/wJFiMwPUpXZHF+i5ilsr/M2ebzAA0aJzRBTltodYKPnKm2w9Dd\r\n"
       "6vcEER4rOEVSX2x5hpOgrbrH1OHu+wgVIi88SVZjcH2Kl6SxvsvY5fL/DBkmM0BNWmd0gY6bqLXC\r\n"
       "z9zp9gMQHSo3RFFea3iFkp+sucbT4O36BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZqn\r\n"
       "tMHO2+j1Ag8cKTZDUF1qd4SRnqu4xdLf7PkGEyA="},
  };
  return cases;
}

TEST(Base64, KnownAnswersBothWaysInBothForms) {
  for (const auto& c : Base64Cases()) {
    EXPECT_EQ(c.text, vqbase::Base64::encode(c.data, c.line_break)) << Hex(c.data);
    EXPECT_EQ(c.data, vqbase::Base64::decode(c.text)) << c.text;

    std::vector<char> text(c.text.size() + 1, '\x7F');
    const int written = vqbase::Base64::encode(reinterpret_cast<const unsigned char*>(c.data.data()),
                                               static_cast<int>(c.data.size()), text.data(), c.line_break);
    EXPECT_EQ(c.text, std::string(text.data(), written));
    EXPECT_EQ('\0', text[written]);

    std::vector<unsigned char> data(std::max<std::size_t>(c.text.size(), 1), 0x7F);
    const int decoded = vqbase::Base64::decode(c.text.data(), static_cast<int>(c.text.size()), data.data());
    EXPECT_EQ(c.data, std::string(reinterpret_cast<const char*>(data.data()), decoded));
    EXPECT_EQ(0, data[decoded]);
  }
}

TEST(Base64, DecodingIsLenient) {
  struct Case {
    std::string text;
    std::string data;
  };
  const Case cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\r\n\r\nZm9v", "foo"},
      {"Zm9vY", "foo"},  // a fifth character alone is dropped
      {"Zm9", ""},       // so is a short group
      {"Zg=x", "f"},     // the group ends at its first "="
      {"Zm9=", "fo"},
      {"Z!==", std::string(1, 'd')},  // "!" counts as 0: Z is 25, 25 << 2
      {std::string("\xff\xff==", 4), std::string(1, '\0')},
      {"Zg==Zm8=", "ffo"},  // decoding goes on after a padded group
  };
  for (const auto& c : cases) EXPECT_EQ(c.data, vqbase::Base64::decode(c.text)) << c.text;
}

TEST(Base64, Tables) {
  EXPECT_EQ(64u, std::string(vqbase::Base64::EnBase64Tab).size());
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(i, vqbase::Base64::DeBase64Tab[static_cast<unsigned char>(vqbase::Base64::EnBase64Tab[i])]);
  }
  EXPECT_EQ(0, vqbase::Base64::DeBase64Tab['=']);
  EXPECT_EQ(0, vqbase::Base64::DeBase64Tab[0xFF]);
}

TEST(Base64, BufferFormsWithNegativeLength) {
  char text[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, vqbase::Base64::encode(reinterpret_cast<const unsigned char*>("abc"), -3, text, false));
  EXPECT_EQ('\0', text[0]);
  unsigned char data[4] = {1, 1, 1, 1};
  EXPECT_EQ(0, vqbase::Base64::decode("Zm9v", -4, data));
  EXPECT_EQ(0, data[0]);
}

struct DesCase {
  const char* key;
  std::string data;
  const char* cipher_hex;
};

// Keys are zero-terminated texts; "#%^qm7285@!" is the kit's own key.
const DesCase kDesCases[] = {
    {deskey, "", "3597b5683f7ab4c1"},
    {deskey, "abc", "ddd8ff073685940f"},
    {deskey, "1234567", "996ff89fef1ac2a7"},
    {deskey, "12345678", "32f225822e845f813597b5683f7ab4c1"},
    {deskey, "my-secret-token-2020", "4aa8c313a067aaffabf9ea89bd929843524227cb39be8b5b"},
    {deskey, Pattern(20, 1, 0), "d6a72e02a3745d23d628238824d78d3ca5357889e3db484c"},
    // Only the first 8 bytes key the cipher.
    {"#%^qm728", "abc", "ddd8ff073685940f"},
    {"#%^qm728 and anything after", "abc", "ddd8ff073685940f"},
    // The low bit of each key byte is parity and does not count.
    {"\x22\x24\x5f\x70\x6c\x36\x33\x39", "abc", "ddd8ff073685940f"},
    // A short key is filled up with zero bytes, not read past its end.
    {"abc", "secret", "fe565c40696ba795"},
};

TEST(Des, KnownAnswersAndRoundTrip) {
  for (const auto& c : kDesCases) {
    const std::string cipher = vqbase::Des::encrypt(c.key, c.data.data(), c.data.size());
    EXPECT_EQ(c.cipher_hex, Hex(cipher)) << c.key << " / " << c.data;
    EXPECT_EQ(c.data, vqbase::Des::decrypt(c.key, cipher.data(), cipher.size())) << c.key << " / " << c.data;
  }
}

TEST(Des, StandardWorkedExample) {
  // Without the padding block: decrypting the single block leaves its bytes
  // as they are, since 0xEF is no padding.
  const std::string key = Unhex("133457799bbcdff1");
  const std::string cipher = Unhex("85e813540f0ab405");
  EXPECT_EQ("0123456789abcdef", Hex(vqbase::Des::decrypt(key.c_str(), cipher.data(), cipher.size())));
  const std::string plain = Unhex("0123456789abcdef");
  EXPECT_EQ("85e813540f0ab405",
            Hex(vqbase::Des::encrypt(key.c_str(), plain.data(), plain.size()).substr(0, 8)));
}

TEST(Des, CiphertextLengthIsNextWholeBlock) {
  for (std::size_t length = 0; length <= 33; ++length) {
    const std::string data = Pattern(length, 11, 1);
    const std::string cipher = vqbase::Des::encrypt(deskey, data.data(), data.size());
    EXPECT_EQ((length / 8 + 1) * 8, cipher.size());
    EXPECT_EQ(data, vqbase::Des::decrypt(deskey, cipher.data(), cipher.size())) << length;
    const std::string cipher3 = vqbase::Des::encrypt3(deskey, data.data(), data.size());
    EXPECT_EQ((length / 8 + 1) * 8, cipher3.size());
    EXPECT_EQ(data, vqbase::Des::decrypt3(deskey, cipher3.data(), cipher3.size())) << length;
  }
}

TEST(Des, WrongKeyOrBrokenInputComesBackUnstripped) {
  const std::string cipher = Unhex("4aa8c313a067aaffabf9ea89bd929843524227cb39be8b5b");
  const std::string wrong = vqbase::Des::decrypt("other key", cipher.data(), cipher.size());
  EXPECT_EQ(24u, wrong.size());
  // Trailing bytes past the last complete block are ignored.
  const std::string cut = vqbase::Des::decrypt(deskey, cipher.data(), 20);
  EXPECT_EQ("my-secret-token-", cut);
  EXPECT_EQ("", vqbase::Des::decrypt(deskey, cipher.data(), 7));
  EXPECT_EQ("", vqbase::Des::decrypt(deskey, nullptr, 0));
}

TEST(TripleDes, KnownAnswers) {
  const char* key = "0123456789abcdefFEDCBA98";
  const std::string data = "my-secret-token-2020";
  const std::string cipher = vqbase::Des::encrypt3(key, data.data(), data.size());
  EXPECT_EQ("27ca2fab2caf087d3ca63e5fde005c1edb18730a2bf081e4", Hex(cipher));
  EXPECT_EQ(data, vqbase::Des::decrypt3(key, cipher.data(), cipher.size()));
  EXPECT_EQ("49fd035fab170c3e", Hex(vqbase::Des::encrypt3(key, "", 0)));
  // An 11-byte key is filled up to 24 with zero bytes.
  EXPECT_EQ("b9dac13b4f686dac", Hex(vqbase::Des::encrypt3(deskey, "data", 4)));
}

TEST(TripleDes, EqualKeysGiveSingleDes) {
  const char* key = "#%^qm728#%^qm728#%^qm728";
  EXPECT_EQ("ddd8ff073685940f", Hex(vqbase::Des::encrypt3(key, "abc", 3)));
  EXPECT_EQ(vqbase::Des::encrypt("#%^qm728", "my-secret-token-2020", 20),
            vqbase::Des::encrypt3(key, "my-secret-token-2020", 20));
}

// Triple-DES decryption once stripped as many bytes as the last byte said,
// without checking them: a wrong key or corrupt input gave garbage or an
// out-of-range cut.
TEST(TripleDes, DecryptRefusesBadPaddingAndPartialBlocks) {
  const char* key = "0123456789abcdefFEDCBA98";
  const std::string cipher = Unhex("27ca2fab2caf087d3ca63e5fde005c1edb18730a2bf081e4");
  auto error_of = [&](const char* k, const std::string& input) -> std::string {
    try {
      vqbase::Des::decrypt3(k, input.data(), input.size());
    } catch (const std::string& e) {
      return e;
    }
    return "no error";
  };
  EXPECT_EQ(0u, error_of("another key, 24 bytes ok", cipher).rfind("decrypt3 error", 0));
  EXPECT_EQ(0u, error_of(key, cipher.substr(0, 20)).rfind("decrypt3 error", 0));
  EXPECT_EQ(0u, error_of(key, "").rfind("decrypt3 error", 0));
  // A flipped bit in the last block garbles the padding.
  std::string corrupt = cipher;
  corrupt[20] = static_cast<char>(corrupt[20] ^ 0x01);
  EXPECT_EQ(0u, error_of(key, corrupt).rfind("decrypt3 error", 0));
}

}  // namespace
