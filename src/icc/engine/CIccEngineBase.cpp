/*
 * Gives the shared stage interface its one out-of-line destructor definition.
 */
#include "icc/engine/CIccEngineBase.h"

CIccEngineBase::~CIccEngineBase() = default;
