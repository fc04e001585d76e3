// The credentials obscurer: turns a text into an opaque printable text and back, so that passwords
// are never readable in a packet, a file or a trace. Obfuscation that the project's peers must
// speak, not protection: Blowfish in 64-bit cipher-feedback mode with a configured key, a fixed
// initialisation vector and a fixed marker in front of the plaintext; the cipher bytes travel as
// base64.
//
// The key is the setting VELRUN_OBSCURER_KEY (16 printable ASCII characters), else the project's
// built-in key (docs/credentials.md). Nothing here traces or logs a clear text.
#ifndef VELRUN_SERIALIZATION_OBSCURER_H_
#define VELRUN_SERIALIZATION_OBSCURER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "common/types.h"

namespace Serialization {

class Obscurer {
 public:
  virtual ~Obscurer() = default;
  virtual Common::WString Obscure(const Common::WString& text) = 0;
  // Malformed input gives the empty text.
  virtual Common::WString Reveal(const Common::WString& text) = 0;
  // The checked form: false for malformed input, which leaves `out` as it was. By default any
  // non-empty result of Reveal (or an empty input) counts as revealed.
  virtual bool TryReveal(const Common::WString& text, Common::WString& out);
  // The bytes enciphered as they are (no marker, no base64); empty stays empty.
  virtual std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& bytes) = 0;
  virtual std::vector<uint8_t> RevealBytes(const std::vector<uint8_t>& bytes) = 0;
};

// No state between calls: one object may serve any number of threads at once.
class BlowfishObscurer : public Obscurer {
 public:
  static std::unique_ptr<Obscurer> Create();

  Common::WString Obscure(const Common::WString& text) override;
  Common::WString Reveal(const Common::WString& text) override;
  // Malformed: not base64, not a whole cipher text, or without the marker.
  bool TryReveal(const Common::WString& text, Common::WString& out) override;
  std::vector<uint8_t> ObscureBytes(const std::vector<uint8_t>& bytes) override;
  std::vector<uint8_t> RevealBytes(const std::vector<uint8_t>& bytes) override;
};

constexpr char kObscurerKeySetting[] = "VELRUN_OBSCURER_KEY";

// The calling thread's obscurer, or the process's default (a BlowfishObscurer).
Obscurer& CurrentObscurer();
// Installs a thread's own obscurer (null: the default again); returns the previous one. The
// caller keeps ownership.
Obscurer* SetThreadObscurer(Obscurer* obscurer);

Common::WString ObscureWithCurrent(const Common::WString& text);
Common::WString RevealWithCurrent(const Common::WString& text);
bool TryRevealWithCurrent(const Common::WString& text, Common::WString& out);

}  // namespace Serialization

#endif  // VELRUN_SERIALIZATION_OBSCURER_H_
