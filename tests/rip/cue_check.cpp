// Reads a CUE sheet with libcue and prints what it understood, one line a
// track: "<number> <mode> <start frames> <file>". Exit 1 when libcue
// refuses the sheet.
#include <libcue.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: cue_check FILE.cue\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "r");
    if (!f) {
        std::perror(argv[1]);
        return 2;
    }
    Cd* cd = cue_parse_file(f);
    std::fclose(f);
    if (!cd) {
        std::fprintf(stderr, "libcue refused %s\n", argv[1]);
        return 1;
    }
    const int n = cd_get_ntrack(cd);
    std::printf("tracks %d\n", n);
    for (int i = 1; i <= n; ++i) {
        Track* t = cd_get_track(cd, i);
        const char* file = track_get_filename(t);
        std::printf("%d %s %ld %s\n", i, track_get_mode(t) == MODE_AUDIO ? "audio" : "other", track_get_start(t),
                    file ? file : "-");
    }
    cd_delete(cd);
    return 0;
}
