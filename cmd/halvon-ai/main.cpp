// Entry point of halvon-ai.
#include <cstdio>

int main() {
  std::fputs("halvon-ai: the command tree is not built yet\n", stderr);
  return 1;
}
