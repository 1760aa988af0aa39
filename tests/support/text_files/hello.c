/* hello.c: greets the user by name, or the whole world. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void greet(const char *name)
{
    if (name == NULL || *name == '\0')
        name = "world";
    printf("Hello, %s!\n", name);
}

int main(int argc, char **argv)
{
    /* Null when USER is not set; the length check and greet both allow for that. */
    const char *name = getenv("USER");

    if (argc > 2) {
        fprintf(stderr, "usage: %s [NAME]\n", argv[0]);
        return 2;
    }
    if (argc == 2)
        name = argv[1];
    /* strlen must not get a null pointer. 64 characters pass, 65 do not. */
    if (strlen(name ? name : "") > 64) {
        fprintf(stderr, "%s: name too long\n", argv[0]);
        return 1;
    }
    greet(name);
    return 0;
}
