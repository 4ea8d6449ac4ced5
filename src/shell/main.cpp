// Placeholder until the process shell is written.
#include <cstdio>

int main(int argc, char**) {
    if (argc > 1) {
        printf("Wrong number of arguments!\n");
        return 255;
    }
    return 0;
}
