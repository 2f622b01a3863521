/*
 * Maps a file name to the icon key of its kind: iconName() takes the lower-case extension from
 * extension() and looks it up in a constant table, with the plain file icon as the answer when
 * nothing matches. No state is kept between calls.
 */
#include "DropboxUtil.h"

#include "elements/IconKeys.h"

#include <QLatin1StringView>

#include <array>
#include <utility>

namespace pelmora {

namespace {

using Kind = std::pair<const char*, DropboxIcon>;

// Every extension in exactly one kind, in lower case.
constexpr auto kinds = std::to_array<Kind>({
    {"swift", DropboxIcon::code},
    {"css", DropboxIcon::code},
    {"csv", DropboxIcon::code},
    {"html", DropboxIcon::code},
    {"js", DropboxIcon::code},
    {"json", DropboxIcon::code},
    {"c", DropboxIcon::code},
    {"java", DropboxIcon::code},
    {"h", DropboxIcon::code},
    {"m", DropboxIcon::code},
    {"sql", DropboxIcon::code},
    {"xml", DropboxIcon::code},
    {"xhtml", DropboxIcon::code},
    {"pl", DropboxIcon::code},
    {"py", DropboxIcon::code},
    {"rb", DropboxIcon::code},
    {"sh", DropboxIcon::code},
    {"go", DropboxIcon::code},
    {"cpp", DropboxIcon::code},
    {"hpp", DropboxIcon::code},
    {"php", DropboxIcon::code},
    {"r", DropboxIcon::code},
    {"cs", DropboxIcon::code},
    {"bash", DropboxIcon::code},
    {"bashrc", DropboxIcon::code},
    {"bash_login", DropboxIcon::code},
    {"bash_logout", DropboxIcon::code},
    {"bash_profile", DropboxIcon::code},
    {"bat", DropboxIcon::code},
    {"cmd", DropboxIcon::code},
    {"coffee", DropboxIcon::code},
    {"config", DropboxIcon::code},
    {"gitattributes", DropboxIcon::code},
    {"gitconfig", DropboxIcon::code},
    {"gitignore", DropboxIcon::code},
    {"htm", DropboxIcon::code},
    {"ini", DropboxIcon::code},
    {"lua", DropboxIcon::code},
    {"kix", DropboxIcon::code},
    {"markdown", DropboxIcon::code},
    {"md", DropboxIcon::code},
    {"mdoc", DropboxIcon::code},
    {"mdown", DropboxIcon::code},
    {"mdtext", DropboxIcon::code},
    {"mdtxt", DropboxIcon::code},
    {"mdwn", DropboxIcon::code},
    {"mkd", DropboxIcon::code},
    {"mkdn", DropboxIcon::code},
    {"pl6", DropboxIcon::code},
    {"pm", DropboxIcon::code},
    {"pm6", DropboxIcon::code},
    {"profile", DropboxIcon::code},
    {"properties", DropboxIcon::code},
    {"ps1", DropboxIcon::code},
    {"psd1", DropboxIcon::code},
    {"psgi", DropboxIcon::code},
    {"psm1", DropboxIcon::code},
    {"t", DropboxIcon::code},
    {"tex", DropboxIcon::code},
    {"ts", DropboxIcon::code},
    {"vb", DropboxIcon::code},
    {"vbs", DropboxIcon::code},
    {"xaml", DropboxIcon::code},
    {"yaml", DropboxIcon::code},
    {"yml", DropboxIcon::code},
    {"zsh", DropboxIcon::code},
    {"src", DropboxIcon::code},
    {"proj", DropboxIcon::code},
    {"err", DropboxIcon::code},
    {"ksh", DropboxIcon::code},
    {"dat", DropboxIcon::code},
    {"kml", DropboxIcon::code},
    {"log", DropboxIcon::code},
    {"dtd", DropboxIcon::code},
    {"xs", DropboxIcon::code},
    {"class", DropboxIcon::code},
    {"asp", DropboxIcon::code},
    {"aspx", DropboxIcon::code},
    {"nuspec", DropboxIcon::code},
    {"view", DropboxIcon::code},
    {"script", DropboxIcon::code},
    {"ccproj", DropboxIcon::code},
    {"sln", DropboxIcon::code},
    {"vcxproj", DropboxIcon::code},
    {"exe", DropboxIcon::code},
    {"png", DropboxIcon::image},
    {"jpeg", DropboxIcon::image},
    {"jpg", DropboxIcon::image},
    {"svg", DropboxIcon::image},
    {"gif", DropboxIcon::image},
    {"tiff", DropboxIcon::image},
    {"bmp", DropboxIcon::image},
    {"tif", DropboxIcon::image},
    {"zip", DropboxIcon::zip},
    {"7z", DropboxIcon::zip},
    {"rar", DropboxIcon::zip},
    {"tar", DropboxIcon::zip},
    {"bz2", DropboxIcon::zip},
    {"gz", DropboxIcon::zip},
    {"mp3", DropboxIcon::audio},
    {"ogg", DropboxIcon::audio},
    {"flac", DropboxIcon::audio},
    {"wav", DropboxIcon::audio},
    {"m4a", DropboxIcon::audio},
    {"m4b", DropboxIcon::audio},
    {"m4p", DropboxIcon::audio},
    {"au", DropboxIcon::audio},
    {"aac", DropboxIcon::audio},
    {"aiff", DropboxIcon::audio},
    {"wma", DropboxIcon::audio},
    {"mogg", DropboxIcon::audio},
    {"mp4", DropboxIcon::movie},
    {"avi", DropboxIcon::movie},
    {"mov", DropboxIcon::movie},
    {"webm", DropboxIcon::movie},
    {"mkv", DropboxIcon::movie},
    {"docx", DropboxIcon::doc},
    {"doc", DropboxIcon::doc},
    {"odt", DropboxIcon::doc},
    {"pages", DropboxIcon::doc},
    {"rtf", DropboxIcon::doc},
    {"xlsx", DropboxIcon::spreadsheet},
    {"xls", DropboxIcon::spreadsheet},
    {"ods", DropboxIcon::spreadsheet},
    {"numbers", DropboxIcon::spreadsheet},
    {"pptx", DropboxIcon::ppt},
    {"ppt", DropboxIcon::ppt},
    {"odp", DropboxIcon::ppt},
    {"key", DropboxIcon::ppt},
    {"pdf", DropboxIcon::pdf},
    {"txt", DropboxIcon::txt},
    {"psd", DropboxIcon::photoshop},
    {"url", DropboxIcon::url},
});
// Adding or removing an entry means changing this count too, otherwise the build stops. It checks
// the number only: a duplicate or an upper-case entry would pass.
static_assert(kinds.size() == 133);

// The part of the last path component after its last '.', lower-cased; empty when there is none.
QString extension(const QString& name) {
  // Both searches give -1 when the character is absent. A plain file name therefore has slash at
  // -1, and a dot at any position lies behind it.
  const qsizetype slash = name.lastIndexOf(u'/');
  const qsizetype dot = name.lastIndexOf(u'.');
  // A dot before the last '/' belongs to a folder: in "v1.2/readme" the dot is at 2 and the slash
  // at 4, so there is no extension. A leading dot does count, which is how ".bashrc" gives
  // "bashrc" and finds its entry in the table.
  if (dot < 0 || dot < slash) return {};
  // Only the last extension is taken: "backup.tar.gz" gives "gz". A name that ends in a dot, such
  // as "notes.", gives an empty text, which the caller treats like no extension at all.
  return name.mid(dot + 1).toLower();
}

}  // namespace

// Works on the text of the name alone and opens no file, so it also serves rows whose file is not
// in Dropbox yet.
QString DropboxUtil::iconName(const QString& name) {
  const QString wanted = extension(name);
  if (!wanted.isEmpty()) {
    // A linear search in which the first match wins; since an extension stands in one kind only,
    // the order of the table does not change the result. The comparison is case-sensitive and
    // relies on both sides being lower case: "Photo.JPG" arrives here as "jpg" and gets the image
    // icon, while an entry written "JPG" would never match.
    for (const auto& [ext, icon] : kinds)
      if (wanted == QLatin1StringView(ext)) return iconKey(icon);
  }
  // Reached with no extension ("Makefile") as well as with one the table does not have, so the
  // result is a usable key for every name.
  return iconKey(DropboxIcon::file);
}

}  // namespace pelmora
