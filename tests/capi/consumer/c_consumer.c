/* cnet.h used from C11 with every warning an error: the calls a C
 * integrator makes, against the simulated PLC, or against a gateway when
 * HOST:PORT is given. */
#include <stdio.h>
#include <string.h>

#include <cnet.h>

/* The message is read before the connection is closed. A failed open passes NULL, for which
   cnet_last_error_message gives the reason. */
static int fail(cnet_t *ctx, const char *what, int status)
{
    fprintf(stderr, "%s: %s (%s)\n", what, cnet_strerror(status), cnet_last_error_message(ctx));
    cnet_close(ctx);
    return 1;
}

int main(int argc, char **argv)
{
    cnet_t *ctx = NULL;
    int rc = argc > 1 ? cnet_open_tcp(&ctx, argv[1], 0) : cnet_open_sim(&ctx, 1);
    if (rc != CNET_OK) return fail(NULL, "open", rc);

    const uint16_t words[2] = {0x1234, 4660};
    uint16_t back[2] = {0, 0};
    if ((rc = cnet_write_words(ctx, "D10", words, 2)) != 2) return fail(ctx, "write", rc);
    if ((rc = cnet_read_words(ctx, "D10", back, 2)) != 2) return fail(ctx, "read", rc);
    if (back[0] != 0x1234 || back[1] != 4660) return fail(ctx, "read back", 0);

    const double level = 3.5;
    double read = 0;
    /* The count is in values, so one f32 returns 1 though it fills two words. The write names the
       word order and the read passes 0, so the match below holds only if 0 means low word first.
       3.5 is exact in binary, which allows a plain comparison. */
    if ((rc = cnet_write_double(ctx, "D100", CNET_F32, CNET_LOW_WORD_FIRST, &level, 1)) != 1) return fail(ctx, "f32", rc);
    if ((rc = cnet_read_double(ctx, "D100", cnet_type_from_name("f32"), 0, &read, 1)) != 1) return fail(ctx, "f32", rc);
    if (read != 3.5) return fail(ctx, "f32 back", 0);

    uint8_t bit = 0;
    if ((rc = cnet_set_bit(ctx, "M37", 1)) != 1) return fail(ctx, "set", rc);
    if ((rc = cnet_read_bits(ctx, "M37", &bit, 1)) != 1 || bit != 1) return fail(ctx, "bit", rc);

    char text[8];
    /* Six characters at two a word make the 3 words returned here; the read returns 6, the length
       of the text, and its NUL still fits in the 8 bytes. */
    if ((rc = cnet_write_string(ctx, "D200", 0, "PUMP-1")) != 3) return fail(ctx, "text", rc);
    if ((rc = cnet_read_string(ctx, "D200", 0, 6, text, sizeof text)) != 6 || strcmp(text, "PUMP-1") != 0)
        return fail(ctx, "text back", rc);

    /* This call must fail: a bad address gives CNET_EINVAL, not a count. */
    if ((rc = cnet_read_words(ctx, "Q1", back, 1)) != CNET_EINVAL) return fail(ctx, "bad address", rc);
    printf("cnet %s: D10 = 0x%04X, D100:f32 = %g, M37 = %d, D200:str = %s\n", cnet_version(), back[0], read, bit,
           text);
    cnet_close(ctx);
    return 0;
}
