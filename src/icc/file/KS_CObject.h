// Root of the library's polymorphic objects: the ICC tag objects and the
// transform stages derive from it and are destroyed through it.
#pragma once

class KS_CArchive;

class KS_CObject {
 public:
  KS_CObject() = default;
  virtual ~KS_CObject();

  // Reads (or writes) the object through the archive; the root has nothing
  // to serialise.
  virtual void Serialize(KS_CArchive& archive);
};
