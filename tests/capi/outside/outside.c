/* A program outside the source tree, built against an installed Quillon. */
#include <quillon.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  char text[32];
  QlnGetErrorMsg(-105, text, (int32_t)(sizeof text - 1));
  if (QlnGetVersion() != 6000 || strcmp(text, "Unknown error") != 0) return 1;
  printf("engine interface %d\n", QlnGetVersion());
  return 0;
}
