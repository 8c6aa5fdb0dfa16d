// Writes a HEIC file whose container carries a turn or mirror, as a phone's photos do: the
// picture is stored turned back and the container's irot/imir boxes (written by libheif) turn it
// upright again, so a reader that applies them shows exactly the input PNG. An EXIF block with an
// orientation can be added as well, the way phones repeat the turn there.
//
//   vistelo-heic-fixture IN.png OUT.heic ORIENTATION [EXIF_ORIENTATION]
//
// ORIENTATION and EXIF_ORIENTATION take the EXIF values 1 to 8; EXIF_ORIENTATION 0 (the default)
// writes no EXIF block.
#include <libheif/heif.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what, const char* detail) {
    fprintf(stderr, "heic-fixture: %s: %s\n", what, detail ? detail : "");
    return 1;
}

// Where the stored pixel (x, y) of a stored picture sw x sh lands once the orientation is applied.
static void displayed_at(int o, int x, int y, int sw, int sh, int* dx, int* dy) {
    switch (o) {
        case 2: *dx = sw - 1 - x, *dy = y; break;
        case 3: *dx = sw - 1 - x, *dy = sh - 1 - y; break;
        case 4: *dx = x, *dy = sh - 1 - y; break;
        case 5: *dx = y, *dy = x; break;
        case 6: *dx = sh - 1 - y, *dy = x; break;
        case 7: *dx = sh - 1 - y, *dy = sw - 1 - x; break;
        case 8: *dx = y, *dy = sw - 1 - x; break;
        default: *dx = x, *dy = y; break;
    }
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s IN.png OUT.heic ORIENTATION [EXIF_ORIENTATION]\n", argv[0]);
        return 2;
    }
    const int orientation = atoi(argv[3]);
    const int exif_orientation = argc == 5 ? atoi(argv[4]) : 0;
    if (orientation < 1 || orientation > 8 || exif_orientation < 0 || exif_orientation > 8)
        return fail("orientation", "must be 1 to 8");

    png_image png;
    memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, argv[1])) return fail(argv[1], png.message);
    png.format = PNG_FORMAT_RGB;
    const int w = (int)png.width, h = (int)png.height;
    unsigned char* in = malloc(PNG_IMAGE_SIZE(png));
    if (!in || !png_image_finish_read(&png, NULL, in, 0, NULL)) return fail(argv[1], png.message);

    const int swap = orientation >= 5;
    const int sw = swap ? h : w, sh = swap ? w : h;
    struct heif_image* image = NULL;
    struct heif_error err =
        heif_image_create(sw, sh, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    if (err.code) return fail("image", err.message);
    err = heif_image_add_plane(image, heif_channel_interleaved, sw, sh, 8);
    if (err.code) return fail("plane", err.message);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            int dx, dy;
            displayed_at(orientation, x, y, sw, sh, &dx, &dy);
            memcpy(plane + (size_t)y * stride + (size_t)x * 3, in + ((size_t)dy * w + dx) * 3, 3);
        }

    struct heif_context* ctx = heif_context_alloc();
    struct heif_encoder* encoder = NULL;
    err = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    if (err.code) return fail("encoder", err.message);
    heif_encoder_set_lossy_quality(encoder, 90);
    struct heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = (enum heif_orientation)orientation;
    struct heif_image_handle* handle = NULL;
    err = heif_context_encode_image(ctx, image, encoder, options, &handle);
    if (err.code) return fail("encode", err.message);

    if (exif_orientation) {
        // "Exif\0\0", a big-endian TIFF header and one directory holding Orientation (0x0112).
        unsigned char exif[] = {'E',  'x',  'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                0x01, 0x12, 0,   3,   0, 0, 0,   1,   0, 0,  0, 0, 0, 0, 0, 0};
        exif[25] = (unsigned char)exif_orientation;
        err = heif_context_add_exif_metadata(ctx, handle, exif, (int)sizeof exif);
        if (err.code) return fail("exif", err.message);
    }
    err = heif_context_write_to_file(ctx, argv[2]);
    if (err.code) return fail(argv[2], err.message);

    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    heif_image_release(image);
    free(in);
    return 0;
}
