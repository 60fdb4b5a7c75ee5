#!/bin/bash
# Checks that dependencies point down the layer order of the top
# CMakeLists.txt (ZYNDO_LAYERS):
#   - a source file of a layer's folder includes ("...") headers of its own
#     layer and of the layers below it only;
#   - a layer's library, and the tests of tests/<layer>/, link the libraries
#     of their own layer and of the layers below it only
#     (zyndo_library DEPS, zyndo_tests, target_link_libraries).
# Usage: check_layers.sh SOURCE_DIR LAYERS [EXCEPTIONS]
#   LAYERS      "folder=target;..." lowest layer first; a file belongs to the
#               layer whose folder is the longest prefix of its path.
#   EXCEPTIONS  "target>target;..." a layer that may use one above it.
# Prints one line per offending include or link and exits 1 when there is
# one; exits 2 on bad arguments.
set -u
shopt -s nullglob

if [[ $# -lt 2 || ! -d $1 ]]; then
    echo "usage: check_layers.sh SOURCE_DIR 'folder=target;...' ['target>target;...']" >&2
    exit 2
fi
root=$1
IFS=';' read -ra entries <<<"$2"
IFS=';' read -ra exceptionList <<<"${3-}"

folders=()
targets=()
declare -A rankOfTarget
for entry in "${entries[@]}"; do
    [[ -z $entry ]] && continue
    if [[ $entry != *=* ]]; then
        echo "check_layers: layer entry \"$entry\" is not folder=target" >&2
        exit 2
    fi
    folders+=("${entry%%=*}")
    targets+=("${entry#*=}")
    rankOfTarget[${entry#*=}]=$((${#targets[@]} - 1))
done
if [[ ${#targets[@]} -eq 0 ]]; then
    echo "check_layers: no layers given" >&2
    exit 2
fi
declare -A allowedUpward
for exception in "${exceptionList[@]}"; do
    [[ -n $exception ]] && allowedUpward[$exception]=1
done

# Sets `layer` to the index of the layer whose folder is the longest prefix
# of the path $1 (relative to the root), or -1.
layerOfPath() {
    local path=$1 index length=0
    layer=-1
    for index in "${!folders[@]}"; do
        local folder=${folders[index]}
        if [[ $path == "$folder"/* && ${#folder} -gt $length ]]; then
            layer=$index
            length=${#folder}
        fi
    done
}

# True when layer index $1 may use layer index $2.
mayUse() {
    [[ $2 -le $1 ]] && return 0
    [[ -n ${allowedUpward["${targets[$1]}>${targets[$2]}"]-} ]]
}

failures=0
report() {
    echo "$1"
    failures=$((failures + 1))
}

cd "$root" || exit 2

# ---- Include lines ----------------------------------------------------------
# The folders of the layers, and tests/<target> for each layer's tests.
scanRoots=()
for index in "${!folders[@]}"; do
    [[ -d ${folders[index]} ]] && scanRoots+=("${folders[index]}")
    [[ -d tests/${targets[index]} ]] && scanRoots+=("tests/${targets[index]}")
done
while IFS= read -r line; do
    file=${line%%:*}
    rest=${line#*:}
    number=${rest%%:*}
    text=${rest#*:}
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    header=${BASH_REMATCH[1]}
    if [[ $file == tests/* ]]; then
        area=${file#tests/}
        area=${area%%/*}
        from=${rankOfTarget[$area]}
    else
        layerOfPath "$file"
        from=$layer
    fi
    layerOfPath "$header"
    to=$layer
    [[ $from -lt 0 || $to -lt 0 ]] && continue
    mayUse "$from" "$to" ||
        report "$file:$number includes $header: ${targets[from]} may not use ${targets[to]}, a layer above it"
done < <(grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' --include='*.inc' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${scanRoots[@]}" | LC_ALL=C sort)

# ---- Link lines ---------------------------------------------------------------
# Each command of a CMakeLists.txt on one line, comments dropped.
cmakeCommands() {
    awk '
        { sub(/#.*/, ""); text = text " " $0 }
        END {
            depth = 0; command = ""
            for (i = 1; i <= length(text); i++) {
                c = substr(text, i, 1)
                if (c == "(") depth++
                if (c == ")") { depth--; if (depth == 0) { print command ")"; command = ""; continue } }
                command = command c
            }
        }' "$1" | sed -E 's/^[[:space:]]+//; s/[[:space:]]+/ /g; s/\( /(/; s/ \)$/)/'
}

cmakeFiles=()
for index in "${!folders[@]}"; do
    [[ -d ${folders[index]} ]] && while IFS= read -r file; do cmakeFiles+=("$file"); done \
        < <(find "${folders[index]}" -name CMakeLists.txt | LC_ALL=C sort)
    [[ -f tests/${targets[index]}/CMakeLists.txt ]] && cmakeFiles+=("tests/${targets[index]}/CMakeLists.txt")
done
for file in "${cmakeFiles[@]}"; do
    if [[ $file == tests/* ]]; then
        area=${file#tests/}
        folderLayer=${rankOfTarget[${area%%/*}]}
    else
        layerOfPath "$file"
        folderLayer=$layer
    fi
    while IFS= read -r command; do
        name=${command%%(*}
        arguments=${command#*(}
        arguments=${arguments%)}
        read -ra words <<<"$arguments"
        [[ ${#words[@]} -eq 0 ]] && continue
        owner=${words[0]}
        case $name in
            zyndo_library)
                deps=()
                seenDeps=0
                for word in "${words[@]:2}"; do
                    if [[ $word == DEPS ]]; then seenDeps=1; elif [[ $seenDeps == 1 ]]; then deps+=("$word"); fi
                done ;;
            zyndo_tests | target_link_libraries)
                deps=("${words[@]:1}") ;;
            *) continue ;;
        esac
        # A layer's own library is judged by its layer; tests and other
        # programs by the folder their CMakeLists.txt is in.
        if [[ $file != tests/* && -n ${rankOfTarget[$owner]-} ]]; then
            from=${rankOfTarget[$owner]}
        else
            from=$folderLayer
        fi
        [[ $from -lt 0 ]] && continue
        for dep in "${deps[@]}"; do
            to=${rankOfTarget[$dep]-}
            [[ -z $to ]] && continue
            mayUse "$from" "$to" ||
                report "$file: $owner links $dep: ${targets[from]} may not use ${targets[to]}, a layer above it"
        done
    done < <(cmakeCommands "$file")
done

if [[ $failures -gt 0 ]]; then
    echo "$failures dependencies point up the layer order: $2"
    exit 1
fi
echo "Every include and link points down the layer order: $2"
