/* crc32: prints the CRC-32 of standard input. */
#include <stdio.h>

int main(void) {
    unsigned long crc = 0xFFFFFFFFul;
    int c;
    while ((c = getchar()) != EOF) {
        crc ^= (unsigned long)c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1ul)));
    }
    printf("%08lx\n", crc ^ 0xFFFFFFFFul);
    return 0;
}
