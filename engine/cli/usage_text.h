// The usage text, printed by usage() with one line feed after it.
#pragma once

namespace qf::cli {

// Holds the command summary as one string that the compiler joins from adjacent literals. Each
// literal but the last ends in a line feed, so a new entry added at the end needs one put on the
// entry before it, or the two run together on one line. Command entries start with two spaces and
// the program name, and the note under the remote commands is indented further. The wide gaps
// inside some entries are plain spaces within a single line, not line breaks. Being inline
// constexpr, the array can be included in several source files and remains one object.
inline constexpr char kUsageText[] =
    "usage:\n"
    "  quietframe-native quickkey <file>\n"
    "  quietframe-native run <source> --archive <dir> --db <file>       [--mirror id:path ...]\n"
    "  quietframe-native sync --archive <dir> --db <file>       --mirror id:path [...]\n"
    "  quietframe-native audit --db <file> [--full]       [--reachable id:path ...]\n"
    "  quietframe-native rebuild --archive <dir> --db <file>\n"
    "  quietframe-native rebuild --from-snapshot <file> --db <file>\n"
    "  quietframe-native stats --db <file>\n"
    "  quietframe-native records list [--from <drive|file> ...]\n"
    "  quietframe-native records restore --from <drive|file>\n"
    "  quietframe-native records backup | records accept\n"
    "  quietframe-native remote add --remote ID --bucket B --region R       [--prefix P] [--endpoint URL] [--path-style] [--convenience]\n"
    "  quietframe-native remote test|set-key|sync [--all]|remove --remote ID\n"
    "      (add and set-key read the access key id and secret on stdin)\n"
    "  quietframe-native card-list <volume> [--thumbs]\n"
    "  quietframe-native run <volume> --only FILE   (paths inside the card)\n"
    "  quietframe-native library [--offset N] [--limit N]       [--view photos|hidden|deleted|removed] [--tag NAME ...]       [--pick picks|rejects|unflagged] [--min-stars N]\n"
    "  quietframe-native hide|unhide|delete|restore|forget --keys FILE|-\n"
    "  quietframe-native tag add|remove --tag NAME [--tag ...] --keys FILE|-\n"
    "  quietframe-native tag link --tag NAME --album ALBUM | tag unlink --tag NAME\n"
    "  quietframe-native rate --stars 0-5 | pick | reject | unflag       --keys FILE|-\n"
    "  quietframe-native source-tags --card KEY|--folder ID|--camera M|--photos       [--tags \"a, b\" | --clear]\n"
    "  quietframe-native trash empty [--keys FILE|-]\n"
    "  quietframe-native export --keys FILE|- --to <dir>\n"
    "  quietframe-native cloud album-add --album NAME --keys FILE|-";

}  // namespace qf::cli
