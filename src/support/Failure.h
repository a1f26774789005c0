// Why a class refused: a code that tests and callers compare, and one line
// of text that names the thing refused, for people. Recorded where the check
// is made and read through the refusing class's LastFailure(). The text is
// built only on refusal, so a success costs no allocation.
#pragma once

#include <cstdint>
#include <string>

namespace scancolor {

enum class FailureCode : uint16_t {
  kNone = 0,

  // The profile reader (CIccFile::Load, LoadFromMemory).
  kProfileOpen = 100,       // the path cannot be opened or read
  kProfileEmpty,            // no bytes (a null or empty buffer, a directory)
  kProfileHeaderTruncated,  // fewer than the 132 bytes of header and count
  kProfileTagCount,         // a tag count the file cannot hold
  kProfileTagOutside,       // a directory entry's tag lies beyond the file
  kProfileTagTruncated,     // a tag's tables run past its data or the file
  kProfileTagMalformed,     // a tag's fields contradict themselves
  kProfileSharedData,       // the tags together would read the file many times over
  kProfileReadError,        // the stream failed while reading
  kProfileOutOfMemory,

  // The engine's set-up and pipeline assembly (CIccEngine).
  kEngineNoSource = 200,      // no source profile for a kind that needs one
  kEngineLabSourceMode,       // a Lab source without the Lab 8-bit mode or kind
  kEngineSourceMode,          // a source profile with a mode that is not a device mode
  kEngineSourceProfile,       // the source profile was refused by the reader
  kEngineDestinationProfile,  // the destination profile was refused by the reader
  kEngineDestinationSpace,    // a destination that is neither RGB nor CMYK
  kEngineDestinationKind,     // a kind that does not fit the destination's space
  kEngineNoProfile,           // neither profile loaded
  kEngineNoDestination,       // a kind that needs a destination without one
  kEngineConnectionSpace,     // connection spaces the engine would misread
  kEngineLabMode,             // no source profile and a mode that is not Lab
  kEngineNoSourceTable,       // no lookup table 'A2B0' in the source
  kEngineSourceOutputs,       // the source table does not give three outputs
  kEngineNoDestinationTable,  // no destination 'B2An' (nor a source 'B2A0')
  kEngineDestinationOutputs,  // the destination table's outputs do not fit its space
  kEngineInputStage,          // a table the input stage cannot be built from
  kEngineColorStage,          // a table the colour stage cannot be built from
  kEngineOutputStage,         // a table the output stage cannot be built from
  kEngineKind,                // a kind the chain cannot finish
  kEngineNotLabToRgb,         // a colour reset on a chain that is not Lab to RGB
  kEngineNotSetUp,            // a set-up change on an engine that holds no set-up
  kEngineOutOfMemory,

  // The engine's file conversion (CIccEngine::ConvertFile).
  kConvertNotSetUp = 300,    // no finished chain, or a null name
  kConvertSourceRead,        // the source TIFF was refused by the reader
  kConvertSourceLayout,      // samples, bits, compression or strips the chain cannot take
  kConvertSourceMode,        // the file's depth does not match the set-up's source mode
  kConvertTooLarge,          // rows or buffers beyond what the conversion holds
  kConvertRow,               // a row could not be taken or stored
  kConvertDestinationTag,    // a tag of the result could not be set
  kConvertDestinationWrite,  // the result could not be written or moved into place
  kConvertOutOfMemory,

  // The negative converter (CNegative).
  kNegativeInput = 400,     // a buffer, size, channel count or depth it cannot take
  kNegativeFrameTooLarge,   // a row or frame beyond what the container holds
  kNegativeRegionTooSmall,  // fewer than 200 pixels inside the region's margins
  kNegativeRegionOutside,   // a region or frame the held image does not cover
  kNegativeBaseTooDark,     // a channel's film base below its least level
  kNegativeNoMidTones,      // no pixel in the mid-tone window
  kNegativeNoCurves,        // a conversion without curves of the file's depth
  kNegativeFileRead,        // the TIFF was refused by the reader
  kNegativeFileLayout,      // samples, bits or size the conversion cannot take
  kNegativeFileWrite,       // the result could not be written
  kNegativeOutOfMemory,

  // The TIFF class (KS_Tiff::CTiff).
  kTiffOpen = 500,  // the file cannot be opened or created
  kTiffNotTiff,     // not a little-endian TIFF
  kTiffTruncated,   // the header or directory runs past the end
  kTiffOutside,     // a strip or a value points outside the file
  kTiffStripShort,  // the strip is shorter than the image
  kTiffFormat,      // a format SetFormat or Write cannot hold
  kTiffWrite,       // a write or the close failed
  kTiffOutOfMemory,

  // The tetrahedral table (TetraLut::LoadTable).
  kTableName = 600,  // no name, or not a .dat name
  kTableOpen,        // the file cannot be opened
  kTableTruncated,   // shorter than the header and the grid
  kTableOutOfMemory,
};

struct Failure {
  FailureCode code = FailureCode::kNone;
  std::string text;  // one line, names the thing: "destination 'B2A1' has 4 outputs, the RGB
                     // destination needs 3"
  explicit operator bool() const { return code != FailureCode::kNone; }
};

// Records a refusal. Keeps the string's storage, so that a later success
// (Clear) and refusal reuse it.
inline void Refuse(Failure& f, FailureCode code, std::string text) {
  f.code = code;
  f.text = std::move(text);
}

inline void Clear(Failure& f) {
  f.code = FailureCode::kNone;
  f.text.clear();
}

}  // namespace scancolor
