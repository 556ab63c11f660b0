#pragma once

// The graphic elements of the feed benches: a master template with a model
// (two text fields) and playlists of elements on it, as markup for a
// scheduler document.

#include <string>

#include "morflib/namespaces.hpp"

namespace bench_support {

// The leaf template /leaves/t1 and the master template /mt/m the elements name.
inline std::string graphic_master_template() {
    return "<leaves><entry name=\"t1\"><entry name=\"plexo\"/><entry name=\"data\"><entry "
           "name=\"title\">t</entry><entry name=\"sub\">s</entry></entry></entry></leaves>"
           "<mt><entry name=\"m\"><entry name=\"layers\"><selector><ref>/leaves/t1</ref></selector></entry>"
           "<entry name=\"model_xml\">&lt;model xmlns=\"" +
           std::string(morflib::MORF_NAMESPACE) +
           "\"&gt;&lt;schema&gt;&lt;fielddef name='title' mediatype='text/plain'&gt;&lt;value&gt;T&lt;/value&gt;"
           "&lt;/fielddef&gt;&lt;fielddef name='sub' mediatype='text/plain'&gt;&lt;value&gt;S&lt;/value&gt;"
           "&lt;/fielddef&gt;&lt;/schema&gt;&lt;/model&gt;</entry></entry></mt>";
}

// A playlist NAME of `size` graphic elements "0".."size-1" with data.
inline std::string graphic_playlist(std::string const& name, int size) {
    std::string s = "<playlist name=\"" + name + "\"><elements>";
    for (int i = 0; i < size; ++i)
        s += "<entry name=\"" + std::to_string(i) +
             "\" keywords=\"news sport\" take_duration=\"5\"><entry name=\"master_template\">/mt/m</entry>"
             "<entry name=\"data\"><entry name=\"title\">Title " +
             std::to_string(i) + " &amp; more</entry><entry name=\"sub\">Line " + std::to_string(i) +
             "</entry></entry></entry>";
    return s + "</elements></playlist>";
}

} // namespace bench_support
