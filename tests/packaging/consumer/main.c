/* A driver's view of the installed library: the header compiles as C, the
 * exports link, and calls reach the library. */
#include <scancolor/scancolor.h>
#include <stdio.h>

static int g_messages = 0;

static void OnMessage(const char* text, const char* caption) {
  (void)text;
  (void)caption;
  ++g_messages;
}

int main(void) {
  unsigned char pixels[6] = {10, 20, 30, 40, 50, 60};
  int result;
  KS_SetMessageHandler(OnMessage);
  /* No table is loaded: the call must return, whatever path it takes. */
  result = ColorMatch_Tetra(pixels, 6u);
  KS_SetMessageHandler(NULL);
  printf("scancolor consumer: ok (ColorMatch_Tetra %d, ICC_NONE %d)\n", result, ICC_NONE);
  return 0;
}
