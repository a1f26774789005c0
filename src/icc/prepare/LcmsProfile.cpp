#include "icc/prepare/LcmsProfile.h"

namespace scancolor {

LcmsProfile::LcmsProfile() {
  // The object's address becomes the context's user data, from which the static OnError gets back
  // to the instance.
  context_ = cmsCreateContext(nullptr, this);
  if (context_) cmsSetLogErrorHandlerTHR(context_, &LcmsProfile::OnError);
}

LcmsProfile::~LcmsProfile() {
  // The profile belongs to the context, so it is closed first.
  if (profile_) cmsCloseProfile(profile_);
  if (context_) cmsDeleteContext(context_);
}

void LcmsProfile::OnError(cmsContext context, cmsUInt32Number, const char* text) {
  auto* self = static_cast<LcmsProfile*>(cmsGetContextUserData(context));
  // The first message names the cause; later ones only repeat the failure.
  if (self && self->error_.empty() && text) self->error_ = text;
}

bool LcmsProfile::Open(const uint8_t* data, size_t size, std::string& reason) {
  if (!context_) {
    reason = "Little CMS could not start";
    return false;
  }
  // The size is narrowed to 32 bits below; 0x100000000 would wrap to 0.
  if (size > 0xFFFFFFFFu) {
    reason = "larger than a profile can be";
    return false;
  }
  profile_ = cmsOpenProfileFromMemTHR(context_, data, cmsUInt32Number(size));
  if (!profile_) {
    const std::string why = TakeError();
    reason = "Little CMS cannot open it" + (why.empty() ? std::string() : ": " + why);
    return false;
  }
  data_ = data;
  size_ = size;
  return true;
}

bool LcmsProfile::OpenLinear(const LcmsProfile& original, std::string& reason) {
  if (!Open(original.data_, original.size_, reason)) return false;
  cmsToneCurve* linear = cmsBuildGamma(context_, 1.0);
  bool ok = linear != nullptr;
  for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
    // After a failure, or with a null curve, the short circuit skips the remaining writes.
    ok = ok && cmsWriteTag(profile_, sig, linear);
  }
  if (linear) cmsFreeToneCurve(linear);
  if (!ok) reason = "Little CMS cannot replace its tone curves";
  return ok;
}

std::vector<uint8_t> LcmsProfile::RawTag(uint32_t signature) const {
  // A profile's tag may have any signature, most of them outside the values
  // of Little CMS's enumeration: the signature is converted at each call,
  // never held in a variable of that type, whose value could not hold it.
  if (!profile_ || !cmsIsTag(profile_, static_cast<cmsTagSignature>(signature))) return {};
  const cmsUInt32Number size =
      cmsReadRawTag(profile_, static_cast<cmsTagSignature>(signature), nullptr, 0);
  std::vector<uint8_t> out(size);
  if (size == 0 ||
      cmsReadRawTag(profile_, static_cast<cmsTagSignature>(signature), out.data(), size) != size)
    return {};
  return out;
}

std::string LcmsProfile::TakeError() {
  // Swapping empties error_, so OnError can record the next failure's first message.
  std::string out;
  out.swap(error_);
  return out;
}

LcmsTransform::LcmsTransform(cmsContext context, cmsHPROFILE from, cmsUInt32Number fromFormat,
                             cmsHPROFILE to, cmsUInt32Number toFormat, int intent,
                             bool blackPointCompensation) {
  // The original evaluated as it stands: no optimisation into Little CMS's
  // own tables, no cache between calls.
  transform_ =
      cmsCreateTransformTHR(context, from, fromFormat, to, toFormat, cmsUInt32Number(intent),
                            cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE |
                                (blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0));
}

LcmsTransform::~LcmsTransform() {
  if (transform_) cmsDeleteTransform(transform_);
}

void LcmsTransform::Run(const void* in, void* out, size_t count) const {
  cmsDoTransform(transform_, in, out, cmsUInt32Number(count));
}

}  // namespace scancolor
