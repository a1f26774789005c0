// The seven tag classes of a loaded ICC profile. CIccFile picks the class by
// the tag's signature, positions the archive at the tag's first byte (its type
// signature), sets the archive's elementSize to the tag's size and calls
// Serialize. Every number is converted from big-endian to host order.
//
// A reader that meets a table the file does not hold (or memory it cannot
// get) marks the archive failed and leaves the object safe to destroy; the
// profile is then refused as a whole.
#pragma once

#include <cstdint>

#include "icc/file/KS_CObject.h"

// 'mft2': 16-bit lookup table.
class CLut16Type : public KS_CObject {
 public:
  CLut16Type() = default;
  ~CLut16Type() override;
  CLut16Type(const CLut16Type&) = delete;
  CLut16Type& operator=(const CLut16Type&) = delete;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  uint8_t inputChannels = 0;   // i
  uint8_t outputChannels = 0;  // o
  uint8_t gridPoints = 0;      // g
  uint8_t padding = 0;
  int32_t matrix[3][3] = {};   // s15Fixed16, row by row; stored, never applied
  uint16_t inputEntries = 0;   // n
  uint16_t outputEntries = 0;  // m
  // i tables of n values, one after the other (i*n values).
  uint16_t* inputTables = nullptr;
  // g^3 nodes of o values, first input slowest (g*g*g*o values); read as a
  // three-input grid whatever i is.
  uint16_t* grid = nullptr;
  // o tables of m values (o*m values).
  uint16_t* outputTables = nullptr;
};

// Any lookup-table tag whose type is not 'mft2' (in practice 'mft1').
class CLut8Type : public KS_CObject {
 public:
  CLut8Type() = default;
  ~CLut8Type() override;
  CLut8Type(const CLut8Type&) = delete;
  CLut8Type& operator=(const CLut8Type&) = delete;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  uint8_t inputChannels = 0;   // i
  uint8_t outputChannels = 0;  // o
  uint8_t gridPoints = 0;      // g
  uint8_t padding = 0;
  int32_t matrix[3][3] = {};
  uint8_t* inputTables = nullptr;   // 256*i bytes
  uint8_t* grid = nullptr;          // g^3*o bytes
  uint8_t* outputTables = nullptr;  // 256*o bytes
};

// 'curv' ('rTRC', 'gTRC', 'bTRC').
class CCurveType : public KS_CObject {
 public:
  CCurveType() = default;
  ~CCurveType() override;
  CCurveType(const CCurveType&) = delete;
  CCurveType& operator=(const CCurveType&) = delete;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  int32_t count = 0;
  uint16_t* curve = nullptr;  // count values; null when count is 0
};

// 'XYZ ' ('rXYZ', 'gXYZ', 'bXYZ', 'wtpt', 'bkpt'): room for 20 bytes of tag.
class CXYZType : public KS_CObject {
 public:
  ~CXYZType() override;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  int32_t x = 0, y = 0, z = 0;  // s15Fixed16
};

// 'cprt': room for 136 bytes of tag.
class CTextType : public KS_CObject {
 public:
  ~CTextType() override;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  char text[128] = {};  // as stored; not necessarily terminated
};

// 'desc': room for 172 bytes of tag.
class CTextDescriptionType : public KS_CObject {
 public:
  ~CTextDescriptionType() override;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  uint32_t asciiCount = 0;
  // ASCII text, then the Unicode and ScriptCode parts, unconverted.
  char description[160] = {};
};

// Every other tag signature.
class CDataType : public KS_CObject {
 public:
  CDataType() = default;
  ~CDataType() override;
  CDataType(const CDataType&) = delete;
  CDataType& operator=(const CDataType&) = delete;
  void Serialize(KS_CArchive& archive) override;

  uint32_t typeSignature = 0;
  uint8_t reserved[4] = {};
  uint32_t firstWord = 0;
  // The bytes after offset 12 as stored; null when the tag is 12 bytes or
  // shorter. dataSize is their count (elementSize - 12, or 0).
  uint8_t* data = nullptr;
  int32_t dataSize = 0;
};
