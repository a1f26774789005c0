// Little CMS as the evaluator of an original profile: a context that keeps
// the last error text, a profile opened from memory, and the transforms the
// sampler needs. Nothing here is visible outside the internal library.
#pragma once

#include <lcms2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scancolor {

class LcmsProfile {
 public:
  LcmsProfile();
  ~LcmsProfile();
  LcmsProfile(const LcmsProfile&) = delete;
  LcmsProfile& operator=(const LcmsProfile&) = delete;

  // False with Little CMS's own message when it cannot parse the bytes.
  bool Open(const uint8_t* data, size_t size, std::string& reason);

  // The same bytes opened again in this context with linear tone curves
  // (matrix/TRC profiles): Little CMS then gives linear light, unclipped.
  bool OpenLinear(const LcmsProfile& original, std::string& reason);

  cmsHPROFILE Handle() const { return profile_; }
  cmsContext Context() const { return context_; }
  // The raw bytes of a tag (empty when absent).
  std::vector<uint8_t> RawTag(uint32_t signature) const;
  // The last message Little CMS reported through this context, then cleared.
  std::string TakeError();

 private:
  static void OnError(cmsContext context, cmsUInt32Number code, const char* text);
  cmsContext context_ = nullptr;
  cmsHPROFILE profile_ = nullptr;
  std::string error_;
  const uint8_t* data_ = nullptr;  // the caller's bytes, alive while the profile is used
  size_t size_ = 0;
};

// A transform between two profiles of `context`, released on scope exit.
class LcmsTransform {
 public:
  LcmsTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number fromFormat, cmsHPROFILE to,
                cmsUInt32Number toFormat, int intent, bool blackPointCompensation = false);
  ~LcmsTransform();
  LcmsTransform(const LcmsTransform&) = delete;
  LcmsTransform& operator=(const LcmsTransform&) = delete;
  bool Valid() const { return transform_ != nullptr; }
  void Run(const void* in, void* out, size_t count) const;

 private:
  cmsHTRANSFORM transform_ = nullptr;
};

}  // namespace scancolor
