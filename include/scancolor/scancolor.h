/* scancolor: colour processing for scanner drivers.
 *
 * Plain C interface. Every function works on global state inside the
 * library (the tetrahedral table, the ICC engine and the negative
 * converter); callers serialise their calls. Failures are reported through
 * results, never by exceptions or output, except for the numerical routines,
 * whose hard errors print three lines to standard error and end the process.
 */
#ifndef SCANCOLOR_SCANCOLOR_H
#define SCANCOLOR_SCANCOLOR_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(SCANCOLOR_BUILDING)
#define SCANCOLOR_API __declspec(dllexport)
#elif defined(SCANCOLOR_STATIC)
#define SCANCOLOR_API
#else
#define SCANCOLOR_API __declspec(dllimport)
#endif
#else
#define SCANCOLOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Named constants ---------------------------------------------------- */

/* Paths of ColorMatch_Tetra. */
#define TETRA_NONE 0
#define TETRA_TABLE 1
#define TETRA_ICC 2

/* The ICC engine's common "none": no transform, no profile, failed set-up. */
#define ICC_NONE 14

/* Colour spaces of the engine's profiles. */
#define ICC_SPACE_RGB 0
#define ICC_SPACE_CMYK 4

/* Source modes (fourth argument of KS_Icc_SetProfile). */
#define ICC_SRC_DEVICE8 0
#define ICC_SRC_DEVICE16 1
#define ICC_SRC_LAB8 2
#define ICC_SRC_LAB16 3

/* Conversion kinds (fifth argument of KS_Icc_SetProfile); kinds 6 and 7 do
 * not exist. 12 and 13 are also the status after KS_Icc_Adjust installed
 * caller curves. */
#define ICC_KIND_RGB8 0
#define ICC_KIND_RGB16 1
#define ICC_KIND_LAB8 2
#define ICC_KIND_LAB16 3
#define ICC_KIND_CMYK8 4
#define ICC_KIND_CMYK16 5
#define ICC_KIND_MRGB8_GAMMA 8
#define ICC_KIND_MRGB16_GAMMA 9
#define ICC_KIND_MRGB8_LINEAR 10
#define ICC_KIND_MRGB16_LINEAR 11
#define ICC_KIND_MRGB8_CURVES 12
#define ICC_KIND_MRGB16_CURVES 13

/* Pixel formats: source depth, result depth and result samples per pixel. */
#define ICC_PIX_8_TO_8_3 1
#define ICC_PIX_8_TO_16_3 2
#define ICC_PIX_8_TO_8_4 3
#define ICC_PIX_8_TO_16_4 4
#define ICC_PIX_16_TO_8_3 5
#define ICC_PIX_16_TO_16_3 6
#define ICC_PIX_16_TO_8_4 7
#define ICC_PIX_16_TO_16_4 8
#define ICC_PIX_NONE 9

/* Output forms of the last stage. */
#define ICC_OUT_16_3 0
#define ICC_OUT_8_3 1
#define ICC_OUT_16_4 2
#define ICC_OUT_8_4 3

/* ---- Diagnostics -------------------------------------------------------- */

/* Receives the library's one diagnostic message ("Gamma is 100", caption
 * "TetraHedral"). The default shows a message box on Windows and writes
 * "caption: text" to standard error elsewhere. A null handler restores the
 * default. */
typedef void (*KS_MessageHandler)(const char* text, const char* caption);
SCANCOLOR_API void KS_SetMessageHandler(KS_MessageHandler handler);

/* ---- Tetrahedral lookup table ------------------------------------------- */

/* Loads a 33x33x33 .dat table (or, when none can be read, uses the name as an
 * ICC source profile); 1 when either could be used, else 0. */
SCANCOLOR_API int Load_3DLut_Tetra(const char* name, int channelOrder, int gamma);
/* Converts byteCount / 3 packed RGB pixels in place (trailing bytes are left
 * alone). Table path: 1. Profile path: 1; -1 with the pixels untouched when
 * the engine has since been set up for another pixel format; byteCount itself,
 * pixels untouched, when the engine lost its transform (a failed
 * KS_Icc_SetProfile). -1 when nothing is loaded. */
SCANCOLOR_API int ColorMatch_Tetra(unsigned char* pixels, uint32_t byteCount);

/* ---- ICC colour matching ------------------------------------------------ */

/* Set-up: the new status, the kind or ICC_NONE. KS_Icc_Adjust: 12, 13 or 14.
 * The set-up fixes the pixel format (ICC_PIX_*): ICC_SRC_DEVICE8 and
 * ICC_SRC_LAB8 give formats 1-4, ICC_SRC_DEVICE16 formats 5-8, ICC_SRC_LAB16
 * (a null source name) none: only KS_Icc_Convert converts then. */
SCANCOLOR_API int KS_Icc_SetProfile(const char* srcProfile, const char* dstProfile, int intent,
                                    int srcMode, int kind);
SCANCOLOR_API int KS_Icc_SetIntent(int intent, int srcMode, int kind);
SCANCOLOR_API int KS_Icc_Adjust(double lightness, double chroma, double hue,
                                const unsigned char* curve0, const unsigned char* curve1,
                                const unsigned char* curve2, int curveLength);
/* Sizes the engine's working buffer (3 or 4 16-bit samples a pixel); 1, or -1
 * without a transform, for a negative count or a buffer that cannot be had. */
SCANCOLOR_API int KS_Icc_Initial(int pixelCount);
/* 1, or -1 (nothing touched) without a transform, for a negative count or a
 * null buffer the format uses. Buffers by pixel format (n = pixelCount,
 * sources 3 samples a pixel):
 *   1, 3  8-bit source: converted in place in src (3 or 4 result bytes a
 *         pixel, so src holds 4 bytes a pixel for format 3); dst untouched.
 *   2, 4  8-bit source, 16-bit result: src and dst unchanged, the result
 *         stays in the engine's working buffer.
 *   5, 7  16-bit source: src overwritten (the working buffer; 4 samples a
 *         pixel for format 7), 3 or 4 result bytes a pixel written to dst.
 *   6, 8  16-bit source: src overwritten with the 3 or 4 result samples a
 *         pixel (src holds 4 a pixel for format 8); dst unused. */
SCANCOLOR_API int KS_Icc_Convert2(void* src, void* dst, int pixelCount);
/* 1, or -1 (nothing touched) as KS_Icc_Convert2. An 8-bit source is read from
 * buf8, an 8-bit result (3 or 4 bytes a pixel) written to buf8; buf16 is the
 * working buffer and holds a 16-bit source and result (4 samples a pixel for
 * CMYK results). */
SCANCOLOR_API int KS_Icc_Convert(void* buf8, void* buf16, int pixelCount);
/* The status when the result file was written, else ICC_NONE (nothing left
 * at outTiff, the transform kept). */
SCANCOLOR_API int KS_Icc_ConvertFile(const char* inTiff, const char* outTiff);
SCANCOLOR_API int KS_Icc_DeleteWorkingBuf(void);

/* ---- Film negatives ------------------------------------------------------ */

/* Each count is cut to 0..256 and only that many entries are read from its
 * table: a table must hold at least its count of values (drivers pass 256).
 * A null table keeps the channel's entries. Returns 0. */
SCANCOLOR_API int KS_Negative_SetExposureTable(int redCount, int greenCount, int blueCount,
                                               const uint16_t* red, const uint16_t* green,
                                               const uint16_t* blue);
/* Writes the base exposures 150, 350, 550, whatever was set or measured; 0. */
SCANCOLOR_API int KS_Negative_GetExposure(short* red, short* green, short* blue);
SCANCOLOR_API int KS_Negative_Input_old(const void* pixels, int width, int height, short* redOut,
                                        short* greenOut, short* blueOut, int bits, int mode);
/* Reads the frame (3 samples of 8 or 16 bits a pixel). 0 after an analysis,
 * also a failed one (an empty or too-small region: the next
 * KS_Negative_Convert returns -1); -1 on a measurement pass (mode 1 alternates
 * measuring and analysing; the outputs receive the measured exposures) or for
 * a refused frame. KS_Negative_Input_old does the same on the whole frame and
 * always writes 150, 350, 550 to its outputs. */
SCANCOLOR_API int KS_Negative_Input(const void* pixels, int width, int height, int x, int y,
                                    int regionWidth, int regionHeight, short* redOut,
                                    short* greenOut, short* blueOut, int bits, int mode);
SCANCOLOR_API int KS_Negative_Adjust(int contrast, int brightness, int red, int green, int blue);
SCANCOLOR_API int KS_Negative_SetGamma(const unsigned char* red, const unsigned char* green,
                                       const unsigned char* blue, int useTables);
/* Output tables: 256 bytes each for 8 bits, 65536 uint16_t each for 16. */
SCANCOLOR_API int KS_Negative_GetPreviewGamma(void* red, void* green, void* blue, int gamma,
                                              int bits);
SCANCOLOR_API int KS_Negative_GetGamma(void* red, void* green, void* blue, int gamma, int bits);
/* The analysed region of the last frame, as 8-bit RGB (width x height x 3
 * bytes), to a positive in place; 1, or -1 with the pixels untouched before
 * an analysis, after a failed one or for a null buffer. */
SCANCOLOR_API int KS_Negative_Convert(unsigned char* pixels);

/* ---- Sharpening ------------------------------------------------------------ */

/* 3x3 kernel from the "Sharp" section of pexlor.ini in the Windows
 * directory. The window of output pixel (x, y) covers columns x..x+2 of rows
 * y-2..y: it is not centred, so the default kernel shifts the image by one
 * pixel left and one row down. */
SCANCOLOR_API int KS_Sharp(unsigned char* pixels, int width, int rows);

/* ---- Numerical routines (arrays indexed from 1) ---------------------------- */

SCANCOLOR_API void fit(double* x, double* y, int ndata, double* sig, int mwt, double* a, double* b,
                       double* siga, double* sigb, double* chi2, double* q);
SCANCOLOR_API double gammln(double xx);
SCANCOLOR_API double gammq(double a, double x);
SCANCOLOR_API void gcf(double* gammcf, double a, double x, double* gln);
SCANCOLOR_API void gser(double* gamser, double a, double x, double* gln);

#ifdef __cplusplus
}
#endif

#endif /* SCANCOLOR_SCANCOLOR_H */
