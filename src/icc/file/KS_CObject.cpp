/*
 * Supplies the out-of-line destructor and a Serialize that does nothing unless overridden.
 */
#include "icc/file/KS_CObject.h"

KS_CObject::~KS_CObject() = default;

void KS_CObject::Serialize(KS_CArchive&) {}
