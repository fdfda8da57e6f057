// libvips first: glib names a struct member "signals", a macro once Qt is in.
#include <vips/vips8>

#include "core/convert/convert.h"
#include "core/image/batch.h"
#include "core/image/images.h"
#include "core/problem.h"
#include "i18n.h"
#include "image_fixtures.h"
#include "report.h"

#include <QCryptographicHash>
#include <QFile>
#include <QColor>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <libheif/heif.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace tovalin::core;
using vips::VImage;
using namespace fixtures;

namespace {

// libvips picks the loader by the file's content, not its name, and decodes pixels only when
// something asks for them. The file must therefore stay in place while the image is in use.
VImage load(const fs::path& p)
{
    return VImage::new_from_file(p.string().c_str());
}

QString text(const VImage& img, const char* field)
{
    // A missing field gives an empty string instead of an exception, so a test can check presence
    // and absence with the same comparison.
    if (img.get_typeof(field) == 0)
        return {};
    if (img.get_typeof(field) != VIPS_TYPE_BLOB)
        return QString::fromUtf8(img.get_string(field));
    // XMP and IPTC are blobs without a closing zero, so the length has to come along. Latin-1
    // turns each byte into one character and cannot fail on binary data.
    size_t len = 0;
    const void* data = img.get_blob(field, &len);
    return QString::fromLatin1(static_cast<const char*>(data), qsizetype(len));
}

// Gives one value per band, so the length of the result also tells how many bands the image has;
// near() relies on that.
std::vector<double> pixel(const VImage& img, int x, int y)
{
    return img.getpoint(x, y);
}

// Compares the bands that `want` names: further ones in `got`, such as alpha, are ignored, while
// too few make it false. The limit itself still passes: for 220 with a tolerance of 12, 232 is
// near and 233 is not.
bool near(const std::vector<double>& got, const Colour& want, double tolerance)
{
    if (got.size() < want.size())
        return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

// Prints a pixel for failure messages, as in "220 30 30 ", so that the log tells how far off a
// colour was.
QByteArray show(const std::vector<double>& v)
{
    QByteArray s;
    for (double d : v)
        s += QByteArray::number(d) + ' ';
    return s;
}

// One 8-bit band of grain. No seed is given, so each call makes different noise, and bands joined
// from separate calls are colour noise, which compresses badly and gives files large enough to cut
// short.
VImage noise_band(int w = 900, int h = 700)
{
    return VImage::gaussnoise(w, h).cast(VIPS_FORMAT_UCHAR);
}

// Smooth shapes under fine grain, 8-bit RGB: its encoded size moves
// steadily with the quality and the pixel count, as a photograph's does.
VImage scene(int w, int h)
{
    // Band 0 of xyz() is the x coordinate, so this climbs from 0 at the left edge to just under
    // 255 at the right one.
    const VImage ramp = VImage::xyz(w, h)[0] * (255.0 / w);
    // A fixed seed: the same file sizes on every run.
    const VImage grain = VImage::gaussnoise(w, h, VImage::option()->set("sigma", 18.0)->set("seed", 7));
    // The weights keep the sum inside 8 bits. Where a band of the halves is 220, the right edge
    // gives 110 + 76.5 + 25.6 (the grain's mean of 128, times 0.2) + 20, about 232. The arithmetic
    // leaves floating-point pixels, so they are cast back, and the sRGB tag makes savers take the
    // three bands as colour.
    return (halves(w, h, RED, BLUE) * 0.5 + ramp * 0.3 + grain * 0.2 + 20)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A HEIC as a phone writes it, made with libheif: `img` (8-bit RGB) coded
// as HEVC, turned and mirrored by the container's own boxes as the EXIF
// orientation value `orientation` says, and an EXIF block inside (camera,
// GPS) whose orientation tag says `exif_orientation` (0: no EXIF block).
void write_heic(const fs::path& p, const VImage& img, int orientation, int exif_orientation)
{
    const VImage rgb = img.cast(VIPS_FORMAT_UCHAR);
    const int w = rgb.width();
    const int h = rgb.height();
    size_t size = 0;
    // The buffer holds the rows packed, without padding, and belongs to the caller, who must give
    // it back with g_free.
    void* pixels = rgb.write_to_memory(&size);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder);
    heif_encoder_set_lossy_quality(encoder, 92);
    heif_image* image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // Copied row by row because libheif may pad its rows: the target moves on by `stride`, the
    // source by w * 3, which is 240 bytes for a picture 80 wide. One copy of the whole block would
    // slant the picture wherever the two differ.
    for (int y = 0; y < h; ++y)
        std::memcpy(plane + size_t(y) * size_t(stride), static_cast<const char*>(pixels) + size_t(y) * size_t(w) * 3,
                    size_t(w) * 3);
    g_free(pixels);
    heif_encoding_options* options = heif_encoding_options_alloc();
    // libheif numbers its orientations as EXIF does, 1 to 8, so a cast is enough. The pixels stay
    // as stored; only the container asks for the turn, apart from what the EXIF block says.
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle* handle = nullptr;
    heif_error e = heif_context_encode_image(ctx, image, encoder, options, &handle);
    // From here on each step runs only if the one before it succeeded, and the first error stays
    // in `e`. Nothing is thrown until the handles below are released.
    if (e.code == heif_error_Ok && exif_orientation > 0) {
        const std::string exif = exif_block(exif_orientation);
        e = heif_context_add_exif_metadata(ctx, handle, exif.data(), int(exif.size()));
    }
    if (e.code == heif_error_Ok)
        e = heif_context_write_to_file(ctx, p.string().c_str());
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    if (e.code != heif_error_Ok)
        throw std::runtime_error(std::string("cannot write the HEIC fixture: ") + e.message);
}

// `img` at 16 bits a sample, as HEIF writers take deep pictures.
VImage deep(const VImage& img)
{
    // 257 is 65535 / 255, so the full range is kept: 0 stays 0, 220 becomes 56540 and 255 becomes
    // 65535. The RGB16 tag tells the saver that the samples use all 16 bits.
    return (img * 257).cast(VIPS_FORMAT_USHORT).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
}

// Reads the kernel's high-water mark of resident memory for this process, in kB, from a line such
// as "VmHWM:   51200 kB": the label is cut off and the first word taken. Where /proc does not
// exist the answer is -1, which large_image() takes as "not measured".
long peak_rss_kb()
{
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// An EXIF block as a camera writes it: make, date, orientation and a GPS
// latitude (little-endian TIFF layout).
std::string camera_exif(int orientation)
{
    // The field type codes of the TIFF format, as the directory entries below need them.
    enum { ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5 };
    // The explicit length keeps the zero byte, at which a string made from the bare literal would
    // end. The same goes for the other literals with a length here.
    std::string t("II*\0", 4);
    le32(t, 8);
    // IFD0 at 8 (4 entries, up to 62); "Canon" at 62; the date at 68; the
    // GPS IFD at 88 (2 entries, up to 118); the latitude's rationals at 118.
    le16(t, 4);
    // A directory takes 2 bytes for its count, 12 for each entry and 4 for the link to the next
    // one: 8 + 2 + 4 * 12 + 4 = 62. Six bytes of make lead to 68, twenty of date to 88, and 88 + 2
    // + 2 * 12 + 4 = 118. A longer string or one more entry moves every offset after it.
    entry(t, 0x010F, ASCII, 6, 62);
    entry(t, 0x0112, SHORT, 1, orientation);
    entry(t, 0x0132, ASCII, 20, 68);
    entry(t, 0x8825, LONG, 1, 88);
    le32(t, 0);
    t += std::string("Canon\0", 6);
    t += std::string("2024:05:01 10:00:00\0", 20);
    le16(t, 2);
    // Two bytes, the letter and its closing zero, fit into the entry's own value field, so there
    // is no offset. The three rationals of the next entry take 24 bytes and have to stand outside.
    entry(t, 0x0001, ASCII, 2, 'N');
    entry(t, 0x0002, RATIONAL, 3, 118);
    le32(t, 0);
    // Degrees, minutes and seconds, each a numerator over 1: 48° 51' 0", the same latitude as in
    // the XMP below.
    for (int v : {48, 51, 0}) {
        le32(t, v);
        le32(t, 1);
    }
    // The prefix marks the block as EXIF inside a JPEG segment. It is added last because the
    // offsets above count from the "II" after it.
    return std::string("Exif\0\0", 6) + t;
}

// XMP with a place (a GPS attribute and a city) beside a title.
const std::string PLACE_XMP =
    R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">)"
    R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description rdf:about="")"
    R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/" exif:GPSLatitude="48,51.0N" photoshop:City="Paris">)"
    R"(<dc:title><rdf:Alt><rdf:li xml:lang="x-default">Harbour</rdf:li></rdf:Alt></dc:title>)"
    R"(</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>)";

// A photo as a camera writes it: `img` with the camera's EXIF (`orientation`),
// XMP with a place, IPTC and the P3 colour profile (its pixels converted to
// P3), as a JPEG at `quality`.
void write_camera_photo(const fs::path& p, const VImage& img, int orientation, int quality = 90)
{
    // Converts the numbers as well as attaching the P3 profile, so the photo looks the same but
    // holds other values than `img`. Code that drops the profile or reads the pixels as sRGB then
    // shows up as a shift in colour.
    VImage photo = img.icc_transform("p3", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    // libvips may share the result of an operation through its cache, so metadata is set on a copy
    // of its own.
    photo = photo.copy();
    put_blob(photo, VIPS_META_EXIF_NAME, camera_exif(orientation));
    put_blob(photo, VIPS_META_XMP_NAME, PLACE_XMP);
    put_blob(photo, VIPS_META_IPTC_NAME, iptc_block());
    photo.jpegsave(p.string().c_str(), VImage::option()->set("Q", quality));
}

// What exiftool reads in a file, tag by "group:name" (-G1, every
// duplicate, numbers as numbers); empty when exiftool is missing.
QJsonObject exif_tags(const fs::path& p)
{
    QProcess tool;
    tool.start(u"exiftool"_s, {u"-j"_s, u"-a"_s, u"-G1"_s, u"-n"_s, to_qstring(p)});
    // False when the program cannot be started and also after 60 seconds. Callers take the empty
    // object as "not installed" and skip the checks that remain.
    if (!tool.waitForFinished(60000))
        return {};
    // exiftool's JSON is an array with one object per file; one file was asked for, so the first
    // is the whole answer.
    const QJsonArray all = QJsonDocument::fromJson(tool.readAllStandardOutput()).array();
    return all.isEmpty() ? QJsonObject() : all.first().toObject();
}

// Looks through the names rather than the values, for tags that may stand in several groups: a
// place, for instance, can be in the EXIF, in the XMP or in both.
bool has_tag(const QJsonObject& tags, const std::function<bool(const QString&)>& match)
{
    const QStringList keys = tags.keys();
    return std::any_of(keys.begin(), keys.end(), match);
}

// The chunk types of a RIFF (WebP) file, in order.
QStringList riff_chunks(const std::string& bytes)
{
    QStringList types;
    // The first 12 bytes are "RIFF", the file's size and "WEBP". After them each chunk has a
    // 4-byte type, a 4-byte little-endian length and its data, padded to an even size: a length of
    // 5 moves on by 8 + 5 + 1 = 14. A last chunk too short for its own header ends the loop.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        types << QString::fromLatin1(bytes.substr(at, 4));
        // Each byte goes through uchar first: a plain char from 0x80 up can be negative, and its
        // sign would spread over the higher bytes of the length.
        const quint32 length = quint32(uchar(bytes[at + 4])) | (quint32(uchar(bytes[at + 5])) << 8)
            | (quint32(uchar(bytes[at + 6])) << 16) | (quint32(uchar(bytes[at + 7])) << 24);
        at += 8 + length + (length & 1);
    }
    return types;
}

// `img` as sRGB through its own colour profile: what a viewer shows.
VImage as_shown(const VImage& img)
{
    // Brings pictures with different profiles to the same terms, so that their numbers can be
    // compared. Taking three bands drops any alpha.
    return img.icc_transform("srgb", VImage::option()->set("embedded", true)).extract_band(0, VImage::option()->set("n", 3));
}

}  // namespace

// Runs the image code on files made for the purpose and reads the results back with libvips, and
// for tags with exiftool where it is installed. Most tests come in pairs: the slot ending in _data
// lists the rows, its partner runs once per row. Apart from scale(), the tests that write files do
// so in a temporary folder of their own row, so no row meets the output of another. The last tests
// cover the batch: how many files may run side by side, in what order results come, and how it
// stops.
class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stop_inside_a_picture_data();
    void stop_inside_a_picture();
    void is_image_data();
    void is_image();
    void heif_input_data();
    void heif_input();
    void never_larger_data();
    void never_larger();
    void never_larger_turned_data();
    void never_larger_turned();
    void min_saving_data();
    void min_saving();
    void new_formats_data();
    void new_formats();
    void metadata_choices_data();
    void metadata_choices();
    void file_dates_data();
    void file_dates();
    void max_size_data();
    void max_size();
    void scale_data();
    void scale();
    void format_data();
    void format();
    void transparency_white_in_jpeg_data();
    void transparency_white_in_jpeg();
    void quality_clamped_data();
    void quality_clamped();
    void metadata_data();
    void metadata();
    void orientation_data();
    void orientation();
    void cmyk_colours_data();
    void cmyk_colours();
    void profile_matches_pixels_data();
    void profile_matches_pixels();
    void name_clash_keeps_source();
    void bad_input_data();
    void bad_input();
    void batch_errors_are_their_own_data();
    void batch_errors_are_their_own();
    void large_image_data();
    void large_image();
    void beyond_the_format_data();
    void beyond_the_format();
    void may_start_data();
    void may_start();
    void batch_workers_data();
    void batch_workers();
    void vips_threads_data();
    void vips_threads();
    void decoded_bytes_data();
    void decoded_bytes();
    void batch_in_list_order_data();
    void batch_in_list_order();
    void batch_stops_at_the_gate_data();
    void batch_stops_at_the_gate();

private:
    // Not a slot, so Qt Test does not run it by itself; never_larger_turned() calls it once per
    // row.
    void check_turned_kept();

    // Lives as long as the test object and is deleted with it. Only scale() writes here, through
    // _root, and it clears up after each row.
    QTemporaryDir _dir;
    fs::path _root;
};

void TestImages::initTestCase()
{
    // Has to come first: the call below looks up a libvips class by its name, which works only
    // once the library is started. FALSE lifts a block, for this process alone.
    init_images(QCoreApplication::applicationFilePath().toUtf8().constData());
    // The tests read JPEG XL outputs back; the program itself never does.
    vips_operation_block_set("VipsForeignLoadJxl", FALSE);
    QVERIFY(_dir.isValid());
    _root = to_path(_dir.path());
}

void TestImages::is_image_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("jpeg upper case") << u"A.JPEG"_s << true;
    QTest::newRow("tiff") << u"scan.tif"_s << true;
    QTest::newRow("webp") << u"x.webp"_s << true;
    QTest::newRow("heic") << u"IMG_0001.HEIC"_s << true;
    QTest::newRow("heif") << u"a.heif"_s << true;
    QTest::newRow("avif") << u"a.avif"_s << true;
    QTest::newRow("mpo") << u"DSC0001.MPO"_s << true;
    QTest::newRow("jpeg xl") << u"a.jxl"_s << true;
    QTest::newRow("pdf") << u"doc.pdf"_s << false;
    // A name that only starts with a dot has no extension: std::filesystem gives an empty one for
    // ".png".
    QTest::newRow("dot file") << u".png"_s << false;
    QTest::newRow("last extension counts") << u"photo.png.txt"_s << false;
    QTest::newRow("no extension") << u"jpg"_s << false;
}

void TestImages::is_image()
{
    QFETCH(QString, name);
    QFETCH(bool, accepted);
    // No such file is created, so the accepted rows show that the name alone decides, whatever the
    // file holds.
    QCOMPARE(tovalin::core::is_image(to_path(u"/folder/"_s + name)), accepted);
}

void TestImages::heif_input_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("orientation");       // the container's, as an EXIF value
    QTest::addColumn<int>("exif_orientation");  // the EXIF block's inside, 0 for none
    QTest::addColumn<QSize>("size");
    QTest::addColumn<Colour>("first");   // left, or top when portrait
    QTest::addColumn<Colour>("second");  // right, or bottom
    const Colour white{255, 255, 255};
    QTest::newRow("heic upright") << u"heic"_s << 1 << 1 << QSize(80, 40) << RED << BLUE;
    // Stored 80 x 40 with red on the left. Orientation 6 turns it a quarter clockwise, so the left
    // edge becomes the top: 40 x 80, red first. Orientation 8 turns the other way and puts blue on
    // top; 2 only swaps left and right.
    QTest::newRow("turned by its container, exif agrees") << u"heic"_s << 6 << 6 << QSize(40, 80) << RED << BLUE;
    QTest::newRow("turned by its container alone") << u"heic"_s << 8 << 0 << QSize(40, 80) << BLUE << RED;
    QTest::newRow("mirrored by its container") << u"heic"_s << 2 << 2 << QSize(80, 40) << BLUE << RED;
    // Here the two disagree. The container says upright and the EXIF tag says 6; following the tag
    // as well would give 40 x 80.
    QTest::newRow("exif orientation inside is not applied") << u"heic"_s << 1 << 6 << QSize(80, 40) << RED << BLUE;
    QTest::newRow("heic 10-bit") << u"heic10"_s << 1 << 0 << QSize(80, 40) << RED << BLUE;
    QTest::newRow("avif") << u"avif"_s << 1 << 0 << QSize(80, 40) << RED << BLUE;
    QTest::newRow("avif 12-bit") << u"avif12"_s << 1 << 0 << QSize(80, 40) << RED << BLUE;
    // The left half is black and fully transparent, so it must come out white. The depth row has
    // the same pixels, but there the fourth band says how far things are, not how clear, and the
    // black has to stay.
    QTest::newRow("heic with alpha") << u"alpha"_s << 1 << 0 << QSize(80, 40) << white << RED;
    QTest::newRow("heic with two pictures") << u"two"_s << 1 << 0 << QSize(80, 40) << RED << BLUE;
    QTest::newRow("heic with a depth map") << u"depth"_s << 1 << 0 << QSize(80, 40) << Colour{0, 0, 0} << RED;
}

// Phone pictures come in as upright JPEGs ("keep"), turned by their
// container exactly once, 8 bits a sample, transparency on white.
void TestImages::heif_input()
{
    QFETCH(QString, kind);
    QFETCH(int, orientation);
    QFETCH(int, exif_orientation);
    QFETCH(QSize, size);
    QFETCH(Colour, first);
    QFETCH(Colour, second);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const bool avif = kind.startsWith(u"avif"_s);
    const fs::path src = root / (avif ? "photo.avif" : "photo.heic");
    const VImage img = halves(80, 40, RED, BLUE);
    // A function rather than a value, because libvips deletes a set of options in the call that
    // uses it: each save needs a fresh one.
    const auto av1 = [] { return VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1); };
    if (kind == u"heic")
        write_heic(src, img, orientation, exif_orientation);
    else if (kind == u"heic10")
        deep(img).heifsave(src.string().c_str(), VImage::option()->set("bitdepth", 10));
    else if (kind == u"avif")
        img.heifsave(src.string().c_str(), av1());
    else if (kind == u"avif12")
        // libaom here cannot write 10-bit AVIF; 12-bit takes the same path.
        deep(img).heifsave(src.string().c_str(), av1()->set("bitdepth", 12)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    else if (kind == u"alpha" || kind == u"depth")
        halves(80, 40, {0, 0, 0}, RED).bandjoin(halves(80, 40, {0}, {255})).copy(
            VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).heifsave(src.string().c_str());
    else if (kind == u"two")
        img.join(solid(80, 40, {0, 200, 0}), VIPS_DIRECTION_VERTICAL).heifsave(src.string().c_str(),
                                                                              VImage::option()->set("page_height", 40));
    if (kind == u"depth") {
        // A phone's portrait picture carries a depth map as an auxiliary
        // image; libheif's writer makes only alpha ones, whose type differs
        // from a depth map's by its last digit.
        std::string bytes = slurp(src);
        const std::string alpha = "urn:mpeg:hevc:2015:auxid:1";
        const size_t at = bytes.find(alpha);
        QVERIFY(at != std::string::npos);
        // One digit replaces another, so the length stays the same and the sizes and offsets
        // written in the file's boxes still hold.
        bytes[at + alpha.size() - 1] = '2';
        spit(src, bytes);
        // Checks the fixture: the loader no longer takes the auxiliary picture for alpha, so three
        // bands are left.
        QCOMPARE(load(src).bands(), 3);
    }
    // Makes sure that the source is really deep, since otherwise the check for 8-bit output below
    // would prove nothing.
    if (kind == u"avif12")
        QCOMPARE(load(src).format(), VIPS_FORMAT_USHORT);
    // Both pictures must be in the file; the output then has to show the first one alone, at a
    // height of 40 and not 80.
    if (kind == u"two")
        QCOMPARE(load(src).get_int("n-pages"), 2);
    const std::string original = slurp(src);

    ImageOptions opt;
    // Keeps the EXIF block, so that its orientation tag can be looked at in the output.
    opt.metadata = Metadata::keep;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(to_qstring(r.dst.filename()), u"photo_small.jpg"_s);
    QCOMPARE(r.size, size);
    const VImage out = load(r.dst);
    QCOMPARE(text(out, "vips-loader"), u"jpegload"_s);
    QCOMPARE(QSize(out.width(), out.height()), size);
    QCOMPARE(out.format(), VIPS_FORMAT_UCHAR);
    QCOMPARE(out.bands(), 3);
    const bool portrait = size.height() > size.width();
    // Both points lie 8 pixels in from the ends, far from the seam at 40, where the colours of two
    // lossy encodings run into each other.
    const auto a = portrait ? pixel(out, 20, 8) : pixel(out, 8, 20);
    const auto b = portrait ? pixel(out, 20, 72) : pixel(out, 72, 20);
    QVERIFY2(near(a, first, 16), show(a));
    QVERIFY2(near(b, second, 16), show(b));
    if (exif_orientation > 0) {
        // The camera's EXIF block goes along, no longer asking to turn.
        QVERIFY(text(out, "exif-ifd0-Make").startsWith(u"Canon"_s));
        // libvips gives an EXIF value as text with its meaning behind it, as in "1 (Top-left,
        // ...", hence the space after the digit.
        QVERIFY2(text(out, "exif-ifd0-Orientation").startsWith(u"1 "_s), qPrintable(text(out, "exif-ifd0-Orientation")));
    }
    QVERIFY(slurp(src) == original);
}

// The JPEG segments in a file, by marker, up to the first scan.
QList<int> segments(const std::string& jpeg)
{
    QList<int> markers;
    // Begins after the two bytes that open the file. A segment is FF, the marker and a big-endian
    // length that counts its own two bytes but not the marker: a length of 16 leads 18 bytes on.
    // The loop ends at DA, the start of scan, because the coded data after it is not divided by
    // lengths.
    for (size_t at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at + 1]) != 0xDA;
         at += 2 + size_t((uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3])))
        markers << uchar(jpeg[at + 1]);
    return markers;
}

void TestImages::never_larger_data()
{
    QTest::addColumn<QString>("source");  // "jpeg" at `made` quality, or a 1-bit "png"
    QTest::addColumn<int>("made");
    QTest::addColumn<int>("quality");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("max_w");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("kept");
    QTest::newRow("jpeg that would grow is kept") << u"jpeg"_s << 50 << 95 << u"keep"_s << 0 << true << true;
    // Naming the format that the source already has counts as no change of format, so the original
    // may still be kept.
    QTest::newRow("kept with its metadata when asked") << u"jpeg"_s << 50 << 95 << u"jpg"_s << 0 << false << true;
    QTest::newRow("jpeg that shrinks is re-encoded") << u"jpeg"_s << 95 << 50 << u"keep"_s << 0 << true << false;
    QTest::newRow("a format change is written") << u"jpeg"_s << 50 << 95 << u"webp"_s << 0 << true << false;
    // 400 pixels have to become 300, which the source's own bytes cannot give. The new file is
    // written even if it is the larger one.
    QTest::newRow("a size change is written") << u"jpeg"_s << 50 << 100 << u"keep"_s << 300 << true << false;
    QTest::newRow("1-bit png that would grow is kept") << u"png"_s << 0 << 82 << u"keep"_s << 0 << true << true;
}

// "Never larger": the source's own bytes, minus the metadata the new file
// would not have carried, when the new file would be larger and nothing
// but the encoding would change.
void TestImages::never_larger()
{
    QFETCH(QString, source);
    QFETCH(int, made);
    QFETCH(int, quality);
    QFETCH(QString, fmt);
    QFETCH(int, max_w);
    QFETCH(bool, strip);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const bool png = source == u"png"_s;
    const fs::path src = root / (png ? "scan.png" : "photo.jpg");
    // Noise leaves an encoder little to save, so the quality, or the bit depth of a PNG, settles
    // which file is larger.
    const VImage noise = VImage::gaussnoise(400, 300, VImage::option()->set("sigma", 40.0)->set("seed", 11));
    if (png) {
        // The comparison gives 0 or 255 for each pixel: black and white noise, which the PNG then
        // stores at one bit a pixel.
        VImage bits = (noise > 128).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        // A comment and an EXIF block go into the PNG, so that the kept bytes can be searched for
        // them below.
        bits.set("png-comment-0-Location", "48.85N 2.35E");
        put_blob(bits, VIPS_META_EXIF_NAME, exif_block(1));
        bits.pngsave(src.string().c_str(), VImage::option()->set("bitdepth", 1));
    } else {
        VImage photo = noise.cast(VIPS_FORMAT_UCHAR).bandjoin({noise_band(400, 300), noise_band(400, 300)}).copy(
            VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        put_blob(photo, VIPS_META_EXIF_NAME, exif_block(1));
        put_blob(photo, VIPS_META_XMP_NAME, XMP);
        put_blob(photo, VIPS_META_IPTC_NAME, iptc_block());
        photo.jpegsave(src.string().c_str(), VImage::option()->set("Q", made));
    }
    const std::string original = slurp(src);

    ImageOptions opt;
    opt.fmt = fmt;
    opt.quality = quality;
    opt.max_w = max_w;
    opt.metadata = strip ? Metadata::remove : Metadata::keep;
    opt.never_larger = true;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(r.kept, kept);
    const std::string written = slurp(r.dst);
    QCOMPARE(r.after, qint64(written.size()));
    QVERIFY(slurp(src) == original);
    // The same job without the rule tells how large a new encoding is. It goes to another folder,
    // so it neither replaces the first output nor gets a numbered name.
    opt.never_larger = false;
    const qint64 fresh = qint64(fs::file_size(process_image(src, root / "fresh", opt).dst));
    if (!kept) {
        // Nothing was kept, so the rule must not have changed the outcome: the file has the size
        // of a plain encoding.
        QCOMPARE(r.after, fresh);
        return;
    }
    // The reason for keeping, checked: a new encoding really is larger than what was written.
    QVERIFY2(r.after < fresh, qPrintable(u"%1 >= %2"_s.arg(r.after).arg(fresh)));
    QVERIFY(r.after <= r.before);
    QCOMPARE(r.size, QSize(400, 300));
    const VImage out = load(r.dst);
    const VImage in = load(src);
    // The bands are compared first, since a kept 1-bit picture must not come back as colour.
    QCOMPARE(out.bands(), in.bands());
    QCOMPARE((out - in).abs().max(), 0.0);  // the very same pixels
    // What may be left depends on the kind. In a stripped JPEG no marker from E1 to EF may stand
    // before the scan: those are the application segments where EXIF, XMP and IPTC are stored. E0,
    // the JFIF header, is allowed.
    if (png) {
        QVERIFY(written.find("tEXt") == std::string::npos);
        QVERIFY(written.find("eXIf") == std::string::npos);
    } else if (strip) {
        // Only the segments that describe pixels are left; the scan is the source's.
        for (int marker : segments(written))
            QVERIFY2(marker < 0xE1 || marker > 0xEF, qPrintable(QString::number(marker, 16)));
        // FF DA starts the scan. From there to the end, the written file must match the end of the
        // source byte for byte, which shows that segments were cut out in front of it and nothing
        // was encoded again.
        QVERIFY(original.ends_with(written.substr(written.find("\xFF\xDA"))));
    } else {
        // With the metadata kept there is nothing to cut, so the whole file is the source's.
        QVERIFY(written == original);
    }
    QCOMPARE(!text(out, "exif-ifd3-GPSLatitude").isEmpty(), !strip);
    QCOMPARE(text(out, VIPS_META_XMP_NAME).contains(u"GPSLatitude"_s), !strip);
    QCOMPARE(text(out, "png-comment-0-Location").isEmpty(), true);
}


void TestImages::never_larger_turned_data()
{
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<bool>("camera");  // make and date stay
    QTest::newRow("all removed") << u"remove"_s << false;
    QTest::newRow("location removed") << u"location"_s << true;
    QTest::newRow("all kept") << u"keep"_s << true;
}

// A small JPEG stored sideways, which a new encoding would make larger: the
// output is its own data, shown upright by the orientation tag it keeps,
// with no GPS, and never larger than the source.
void TestImages::never_larger_turned()
{
    // An exception that leaves a test function ends the whole run in Qt Test. Caught here, it
    // fails this row only, with the lines of the library's message joined into one.
    try {
        check_turned_kept();
    } catch (const std::exception& e) {
        QFAIL(qPrintable(QString::fromUtf8(e.what()).replace(u'\n', u" | "_s)));
    }
}

void TestImages::check_turned_kept()
{
    QFETCH(QString, metadata);
    QFETCH(bool, camera);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "turned.jpg";
    // Grain that a high quality spends many bytes on.
    const VImage grain = VImage::gaussnoise(120, 80, VImage::option()->set("sigma", 30.0)->set("seed", 3)) - 128;
    // The same grain goes into all three bands, and taking 128 off centres it on zero, so each
    // half keeps about its mean colour while single pixels move by 30 levels or more.
    const VImage stored = (halves(120, 80, RED, BLUE) + VImage::bandjoin({grain, grain, grain}))
                              .cast(VIPS_FORMAT_UCHAR)
                              .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // Made at quality 50 and asked for at 95 below, so a new encoding has to be the larger file.
    // Tag 6 has it stored 120 x 80 and shown 80 x 120.
    write_camera_photo(src, stored, 6, 50);
    const std::string original = slurp(src);

    ImageOptions opt;
    opt.quality = 95;
    opt.never_larger = true;
    opt.metadata = metadata_from(metadata);
    const ImageResult r = process_image(src, root / "out", opt);
    QVERIFY(r.kept);
    QVERIFY2(r.after <= r.before, qPrintable(u"%1 > %2"_s.arg(r.after).arg(r.before)));
    // The result tells the size as shown, not as stored, although the kept data still lies
    // sideways.
    QCOMPARE(r.size, QSize(80, 120));
    const std::string written = slurp(r.dst);
    const size_t scan = written.find("\xFF\xDA");
    QVERIFY(scan != std::string::npos);
    QVERIFY(original.ends_with(written.substr(scan)));  // the very same scan
    // Shown upright, as a viewer turns it: red above blue.
    const VImage shown = as_shown(load(r.dst).autorot());
    QCOMPARE(QSize(shown.width(), shown.height()), QSize(80, 120));
    // Averages an area of 60 x 40, because a single pixel of this grain says little about the
    // colour. With `top` at 10 it covers rows 10 to 49, with 70 rows 70 to 109, either side of the
    // seam at 60.
    const auto mean = [&](int top) {
        const VImage area = shown.extract_area(10, top, 60, 40);
        return std::vector<double>{area[0].avg(), area[1].avg(), area[2].avg()};
    };
    QVERIFY2(near(mean(10), RED, 20), show(mean(10)));
    QVERIFY2(near(mean(70), BLUE, 20), show(mean(70)));
    const QJsonObject tags = exif_tags(r.dst);
    // Comes after the checks that need no exiftool, so a machine without it still tests the size,
    // the scan and the colours.
    if (tags.isEmpty())
        QSKIP("exiftool is not installed");
    // The opposite of a new encoding, where the tag becomes 1: this data was not turned, so
    // without the 6 a viewer would show it lying on its side.
    QCOMPARE(tags.value(u"IFD0:Orientation"_s).toInt(), 6);
    // A GPS tag or a city may be there only when everything is kept. The make and the date below
    // also stay when just the place is removed.
    QCOMPARE(has_tag(tags, [](const QString& k) { return k.contains(u"GPS"_s) || k.endsWith(u":City"_s); }), metadata == u"keep"_s);
    QCOMPARE(tags.contains(u"IFD0:Make"_s), camera);
    QCOMPARE(tags.contains(u"IFD0:ModifyDate"_s), camera);
    // The pixels are P3 numbers, so the profile has to stay in each of the three choices or the
    // colours would change.
    QVERIFY(has_tag(tags, [](const QString& k) { return k.startsWith(u"ICC"_s); }));
    QVERIFY(slurp(src) == original);
}

void TestImages::min_saving_data()
{
    QTest::addColumn<int>("min_saving");
    QTest::addColumn<bool>("kept");
    QTest::newRow("any saving converts") << 0 << false;
    // At 95 percent a source of 1000 bytes would have to shrink to about 50. Going from quality 92
    // to 70 comes nowhere near that, so the original stays.
    QTest::newRow("saving below the minimum keeps") << 95 << true;
}

// A new file smaller than the source, but by less than the minimum saving,
// counts as not smaller.
void TestImages::min_saving()
{
    QFETCH(int, min_saving);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "photo.jpg";
    // The scene has a fixed seed, so the file's size, and with it the saving, is the same on every
    // run.
    scene(300, 200).jpegsave(src.string().c_str(), VImage::option()->set("Q", 92));
    ImageOptions opt;
    opt.quality = 70;
    opt.never_larger = true;
    opt.min_saving = min_saving;
    opt.metadata = Metadata::keep;  // the source's own bytes, as they are
    const ImageResult r = process_image(src, root / "out", opt);
    // When the new file is written, the check below also wants it more than 5 percent smaller, so
    // the row without a minimum rests on a clear saving and not on a few bytes.
    QCOMPARE(r.kept, kept);
    if (kept)
        QVERIFY(slurp(r.dst) == slurp(src));
    else
        QVERIFY2(r.after * 100 < r.before * 95, qPrintable(u"%1 of %2"_s.arg(r.after).arg(r.before)));
}

void TestImages::new_formats_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    QTest::newRow("avif upright") << u"avif"_s << 1 << QSize(60, 40) << u"p_small.avif"_s;
    QTest::newRow("avif from a sideways photo") << u"avif"_s << 6 << QSize(40, 60) << u"p_small.avif"_s;
    QTest::newRow("jpeg xl upright") << u"jxl"_s << 1 << QSize(60, 40) << u"p_small.jxl"_s;
    QTest::newRow("jpeg xl from a sideways photo") << u"jxl"_s << 6 << QSize(40, 60) << u"p_small.jxl"_s;
}

// AVIF and JPEG XL outputs read back at the upright size, in the colours
// the source's own profile gives (a P3 photo shown through sRGB would look
// washed out), and an EXIF block that no longer asks to turn.
void TestImages::new_formats()
{
    QFETCH(QString, fmt);
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    QFETCH(QString, name);
    // Which formats can be written depends on how libvips was built, so a missing encoder skips
    // the row instead of failing it.
    if (!can_write(fmt))
        QSKIP("this copy of the image library cannot write the format");
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "p.jpg";
    write_camera_photo(src, halves(60, 40, RED, BLUE), orientation);
    ImageOptions opt;
    opt.fmt = fmt;
    opt.metadata = Metadata::keep;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(to_qstring(r.dst.filename()), name);
    QCOMPARE(r.size, size);
    const VImage out = load(r.dst);
    QCOMPARE(QSize(out.width(), out.height()), size);
    // Checked by itself before the colours: without a profile the comparison below would read the
    // pixels on other terms.
    QVERIFY2(out.get_typeof(VIPS_META_ICC_NAME) != 0, "colour profile lost");
    // The program reads what it writes.
    ImageOptions again;
    again.fmt = u"png"_s;
    // The output goes in as a source. An unchanged size shows that it can be read and that nothing
    // in it asks for a second turn.
    QCOMPARE(process_image(r.dst, root / "again", again).size, size);
    const VImage shown = as_shown(out);
    // The source still has its tag, so autorot() turns it before the two are compared point by
    // point.
    const VImage expected = as_shown(load(src).autorot());
    const bool portrait = size.height() > size.width();
    // One point in each half, 8 pixels in from either end: 52 is 60 - 8.
    for (const QPoint at : {portrait ? QPoint(20, 8) : QPoint(8, 20), portrait ? QPoint(20, 52) : QPoint(52, 20)}) {
        const auto got = pixel(shown, at.x(), at.y());
        QVERIFY2(near(got, pixel(expected, at.x(), at.y()), 8), show(got) + " against " + show(pixel(expected, at.x(), at.y())));
    }
    const QJsonObject tags = exif_tags(r.dst);
    if (tags.isEmpty())
        QSKIP("exiftool is not installed");
    // The pixels were turned on the way, so a tag still saying 6 would turn them once more.
    QCOMPARE(tags.value(u"IFD0:Orientation"_s).toInt(), 1);
    QVERIFY(tags.contains(u"IFD0:Make"_s));
}

void TestImages::metadata_choices_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("metadata");
    QTest::addColumn<int>("orientation");  // the source's EXIF orientation
    // Five formats, three choices and five orientations make 75 rows, with names such as "jpg,
    // remove, 1". Orientation 5 is the one among them that mirrors as well as turns.
    for (const QString& fmt : {u"jpg"_s, u"png"_s, u"webp"_s, u"avif"_s, u"jxl"_s})
        for (const QString& choice : {u"remove"_s, u"location"_s, u"keep"_s})
            for (int orientation : {1, 3, 5, 6, 8})
                QTest::newRow(qPrintable(u"%1, %2, %3"_s.arg(fmt, choice).arg(orientation))) << fmt << choice << orientation;
}

// Each metadata choice in each output format. The pixels are turned upright
// by the source's orientation tag, so every choice leaves the picture tagged
// upright, or not tagged: a tag kept from the source would turn it again in
// every viewer. As exiftool reads the file: the camera and the date stay
// unless all is removed, the place only when all is kept, and the colour
// profile always.
void TestImages::metadata_choices()
{
    QFETCH(QString, fmt);
    QFETCH(QString, metadata);
    QFETCH(int, orientation);
    if (!can_write(fmt))
        QSKIP("this copy of the image library cannot write the format");
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "p.jpg";
    write_camera_photo(src, halves(60, 40, RED, BLUE), orientation);
    ImageOptions opt;
    opt.fmt = fmt;
    opt.metadata = metadata_from(metadata);
    const ImageResult r = process_image(src, root / "out", opt);
    const VImage out = load(r.dst);
    // Orientations from 5 up include a quarter turn, so the sides change places; 1 and 3 leave
    // them as they are.
    QCOMPARE(QSize(out.width(), out.height()), orientation >= 5 ? QSize(40, 60) : QSize(60, 40));
    // libvips also answers 1 when there is no tag at all, so this one check covers both allowed
    // outcomes.
    QCOMPARE(vips_image_get_orientation(out.get_image()), 1);
    const QJsonObject tags = exif_tags(r.dst);
    if (tags.isEmpty())
        QSKIP("exiftool is not installed");
    // All tags as one line of text, given with each failure below, so the log shows what the file
    // really holds.
    const QByteArray all = QJsonDocument(tags).toJson(QJsonDocument::Compact);
    const bool removed = metadata == u"remove"_s;
    const bool kept = metadata == u"keep"_s;
    // Presence is compared with what the choice asks for, so these fail both when a tag is lost
    // and when one stays that should have gone.
    QVERIFY2(tags.contains(u"IFD0:Make"_s) == !removed, all);
    QVERIFY2(tags.contains(u"IFD0:ModifyDate"_s) == !removed, all);
    QVERIFY2(tags.contains(u"XMP-dc:Title"_s) == !removed, all);
    // Searches the whole name, group included, so it finds the place in the EXIF as well as its
    // copy in the XMP.
    QVERIFY2(has_tag(tags, [](const QString& k) { return k.contains(u"GPS"_s); }) == kept, all);
    QVERIFY2(has_tag(tags, [](const QString& k) { return k.endsWith(u":City"_s); }) == kept, all);
    // exiftool does not read the profile inside a JPEG XL codestream.
    QVERIFY2(load(r.dst).get_typeof(VIPS_META_ICC_NAME) != 0, "colour profile lost");
    // exiftool reports damage as a tag of its own, so a block that can be read but is badly formed
    // is noticed here.
    QVERIFY2(!tags.contains(u"ExifTool:Warning"_s), all);
    // Looks at the file's own chunks as well: an EXIF chunk left behind with nothing in it would
    // not show among the tags.
    if (fmt == u"webp"_s)
        QCOMPARE(riff_chunks(slurp(r.dst)).contains(u"EXIF"_s), !removed);
}

void TestImages::file_dates_data()
{
    QTest::addColumn<bool>("keep_dates");
    QTest::addColumn<bool>("kept");  // the source's own bytes written
    QTest::newRow("new file dated as its source") << true << false;
    QTest::newRow("kept original dated as its source") << true << true;
    QTest::newRow("new file dated now") << false << false;
}

void TestImages::file_dates()
{
    QFETCH(bool, keep_dates);
    QFETCH(bool, kept);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "photo.jpg";
    // Quality 40 here against 95 below makes a new file larger, so the original is kept; 95
    // against 60 makes it smaller, so the new one is written.
    VImage::bandjoin({noise_band(120, 80), noise_band(120, 80), noise_band(120, 80)})
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(src.string().c_str(), VImage::option()->set("Q", kept ? 40 : 95));
    // 400 days back cannot be confused with the time of the run. A file dated now is newer by
    // about 400 days, and the check below asks for more than 399, leaving a day of slack.
    const auto then = fs::last_write_time(src) - std::chrono::hours(24 * 400);
    fs::last_write_time(src, then);
    ImageOptions opt;
    opt.quality = kept ? 95 : 60;
    opt.never_larger = true;
    opt.keep_dates = keep_dates;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(r.kept, kept);
    const auto written = fs::last_write_time(r.dst);
    if (keep_dates)
        QVERIFY(written == then);
    else
        QVERIFY(written > then + std::chrono::hours(24 * 399));
}

void TestImages::max_size_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("share");   // the limit as a percentage of the size at the chosen quality
    QTest::addColumn<int>("max_kb");  // or in KB, when share is 0
    QTest::addColumn<bool>("profile");  // a colour profile, which no step makes smaller
    QTest::addColumn<bool>("fits");
    QTest::addColumn<bool>("smaller");  // fewer pixels than asked for
    // How close under the limit the best quality comes, in percent: AV1's
    // and libjxl's quality steps are coarser than JPEG's and WebP's.
    QTest::addColumn<int>("close");
    // A share of 60 is within reach of a lower quality, so the picture keeps its 900 x 600 pixels.
    // The shares of 4 and 2 further down are too small for that, and pixels have to go.
    QTest::newRow("jpeg by quality") << u"jpg"_s << 60 << 0 << false << true << false << 90;
    QTest::newRow("webp by quality") << u"webp"_s << 60 << 0 << false << true << false << 90;
    QTest::newRow("already fits") << u"jpg"_s << 150 << 0 << false << true << false << 90;
    QTest::newRow("jpeg by pixels") << u"jpg"_s << 4 << 0 << false << true << true << 90;
    QTest::newRow("webp by pixels") << u"webp"_s << 2 << 0 << false << true << true << 90;
    QTest::newRow("avif by quality") << u"avif"_s << 60 << 0 << false << true << false << 75;
    QTest::newRow("jpeg xl by quality") << u"jxl"_s << 60 << 0 << false << true << false << 75;
    QTest::newRow("jpeg xl by pixels") << u"jxl"_s << 2 << 0 << false << true << true << 75;
    QTest::newRow("1 KB") << u"jpg"_s << 0 << 1 << false << true << true << 90;
    QTest::newRow("1 KB with a profile cannot be met") << u"jpg"_s << 0 << 1 << true << false << true << 90;
    // PNG has no quality to lower, so the limit is passed over: the file is neither shrunk nor
    // reported as too large.
    QTest::newRow("png is not held to it") << u"png"_s << 0 << 1 << false << false << false << 90;
}

// A target size: the best quality up to the chosen one that fits, then
// fewer pixels; the file is never over the limit unless the summary says so.
void TestImages::max_size()
{
    QFETCH(QString, fmt);
    QFETCH(int, share);
    QFETCH(int, max_kb);
    QFETCH(bool, profile);
    QFETCH(bool, fits);
    QFETCH(bool, smaller);
    QFETCH(int, close);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "photo.png";
    VImage photo = scene(900, 600);
    // From sRGB to sRGB the colours stay as they are; what the step adds is the profile itself, as
    // a fixed weight in the file.
    if (profile)
        photo = photo.icc_transform("srgb", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    photo.pngsave(src.string().c_str());
    const std::string original = slurp(src);

    ImageOptions opt;
    opt.fmt = fmt;
    opt.quality = 90;
    // The reference: the same picture at the chosen quality without a limit. A share is taken from
    // its size, and two of the checks below compare against its bytes.
    const std::string plain = slurp(process_image(src, root / "plain", opt).dst);
    // Rounds down to whole KB: 60 percent of 100,000 bytes is 60,000, which is 58 KB. A tiny file
    // still gets a limit of 1, and the 64-bit product cannot overflow.
    if (share > 0)
        max_kb = std::max(1, int(qint64(plain.size()) * share / 100 / 1024));
    opt.max_kb = max_kb;
    const ImageResult r = process_image(src, root / "out", opt);
    const qint64 limit = qint64(max_kb) * 1024;
    QCOMPARE(r.after, qint64(fs::file_size(r.dst)));
    const VImage out = load(r.dst);
    QCOMPARE(QSize(out.width(), out.height()), r.size);
    // A smaller size than 900 x 600 is wrong where quality alone would do, and required where it
    // would not.
    QVERIFY2((r.size != QSize(900, 600)) == smaller,
             qPrintable(u"%1 bytes for a limit of %2, %3 at the chosen quality"_s.arg(r.after).arg(limit).arg(plain.size())));
    QVERIFY(slurp(src) == original);
    if (fmt == u"png"_s) {
        QVERIFY(!r.over);
        QVERIFY(slurp(r.dst) == plain);
        return;
    }
    QCOMPARE(r.over, !fits);
    if (!fits) {
        QVERIFY(r.after > limit);
        // Built by hand with this one result, to see that the summary owns up to the miss: it has
        // to say so and end with the file's name. The sentence is compared in English, so the
        // language is set first.
        tovalin::ImagesOutcome outcome;
        outcome.ok.push_back(r);
        outcome.max_kb = max_kb;
        tovalin::set_lang("en");
        const QString summary = tovalin::images_summary(outcome);
        QVERIFY2(summary.contains(u"could not be brought under"_s) && summary.endsWith(u"\nphoto.png"_s),
                 qPrintable(summary));
        return;
    }
    // Being under the limit is not enough by itself, since a needlessly poor file would be too.
    // The branches below therefore ask for the plain bytes where those fit, and otherwise for a
    // size close to the limit.
    QVERIFY2(r.after <= limit, qPrintable(u"%1 > %2"_s.arg(r.after).arg(limit)));
    if (qint64(plain.size()) <= limit)
        QVERIFY(slurp(r.dst) == plain);  // the chosen quality, untouched
    else if (!smaller)  // the best quality that fits: close under the limit
        QVERIFY2(r.after >= limit * close / 100, qPrintable(u"%1 of %2"_s.arg(r.after).arg(limit)));
}

void TestImages::scale_data()
{
    QTest::addColumn<QSize>("source");  // as stored
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("max_w");
    QTest::addColumn<int>("max_h");
    QTest::addColumn<QSize>("expected");
    // The percentage comes first: 400 x 300 becomes 200 x 150, and the width of 100 halves that
    // again.
    QTest::newRow("percent then width") << QSize(400, 300) << 1 << 50 << 100 << 0 << QSize(100, 75);
    // The tighter limit wins: a width of 300 would leave a height of 225, so the height of 100
    // decides, and 400 / 3 rounds to 133.
    QTest::newRow("both limits") << QSize(400, 300) << 1 << 0 << 300 << 100 << QSize(133, 100);
    QTest::newRow("never enlarged") << QSize(800, 600) << 1 << 0 << 1600 << 0 << QSize(800, 600);
    QTest::newRow("percent 100") << QSize(400, 300) << 1 << 100 << 0 << 0 << QSize(400, 300);
    QTest::newRow("percent 0") << QSize(400, 300) << 1 << 0 << 0 << 0 << QSize(400, 300);
    // A height of 10 scales the width to 0.02 of a pixel, which must not round to nothing.
    QTest::newRow("thin keeps one column") << QSize(1, 500) << 1 << 0 << 0 << 10 << QSize(1, 10);
    // 2.5 becomes 2 and 3.5 becomes 4: a half goes to the even neighbour. Rounding halves up would
    // give 3 x 4.
    QTest::newRow("halves to even") << QSize(5, 7) << 1 << 50 << 0 << 0 << QSize(2, 4);
    // Stored 400 x 300 but shown 300 x 400, so a width of 150 halves it. Measured on the stored
    // side it would come out smaller.
    QTest::newRow("limits apply upright") << QSize(400, 300) << 6 << 0 << 150 << 0 << QSize(150, 200);
    // A JPEG decoder can do part of such a reduction itself, in whole steps. The final size must
    // still come from the original: 3000 * 333 / 4000 = 249.75, so 250.
    QTest::newRow("shrink on load sizes") << QSize(4000, 3000) << 1 << 0 << 333 << 0 << QSize(333, 250);
    QTest::newRow("negative limit ignored") << QSize(400, 300) << 1 << 0 << -5 << 0 << QSize(400, 300);
}

void TestImages::scale()
{
    QFETCH(QSize, source);
    QFETCH(int, orientation);
    QFETCH(int, percent);
    QFETCH(int, max_w);
    QFETCH(int, max_h);
    QFETCH(QSize, expected);
    const fs::path src = _root / "scale.jpg";
    // The rows share this path, so the source of the row before goes away first.
    fs::remove(src);
    write_photo(src, halves(source.width(), source.height(), RED, BLUE), orientation);
    ImageOptions opt;
    opt.percent = percent;
    opt.max_w = max_w;
    opt.max_h = max_h;
    const ImageResult r = process_image(src, _root / "scale_out", opt);
    QCOMPARE(r.size, expected);
    const VImage out = load(r.dst);
    QCOMPARE(QSize(out.width(), out.height()), expected);
    // The sizes reported to the user are those of the files on disk, before and after.
    QCOMPARE(r.before, qint64(fs::file_size(src)));
    QCOMPARE(r.after, qint64(fs::file_size(r.dst)));
    fs::remove(r.dst);
}

void TestImages::format_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("expected");  // output file name
    QTest::addColumn<QString>("loader");    // how the output reads back
    QTest::addColumn<bool>("palette");      // a palette PNG, as the source was
    QTest::addColumn<int>("tolerance");     // of the colours, in levels
    QTest::newRow("jpeg kept") << u"a.jpg"_s << u"keep"_s << u"a_small.jpg"_s << u"jpegload"_s << false << 12;
    // Under "keep", GIF, BMP and TIFF come out as PNG. The GIF has its colours in a palette, and
    // the PNG has to have one as well.
    QTest::newRow("gif kept as png") << u"a.gif"_s << u"keep"_s << u"a_small.png"_s << u"pngload"_s << true << 12;
    QTest::newRow("mpo kept as jpeg") << u"a.mpo.jpg"_s << u"keep"_s << u"a.mpo_small.jpg"_s << u"jpegload"_s << false << 12;
    QTest::newRow("bmp kept as png") << u"a.bmp"_s << u"keep"_s << u"a_small.png"_s << u"pngload"_s << false << 12;
    QTest::newRow("tiff kept as png") << u"a.tif"_s << u"keep"_s << u"a_small.png"_s << u"pngload"_s << false << 12;
    QTest::newRow("webp kept") << u"a.webp"_s << u"keep"_s << u"a_small.webp"_s << u"webpload"_s << false << 12;
    // "heic" is not among the output formats, so it is treated like "keep" and not as an error.
    QTest::newRow("unknown choice keeps") << u"a.webp"_s << u"heic"_s << u"a_small.webp"_s << u"webpload"_s << false << 12;
    QTest::newRow("png to jpeg") << u"a.png"_s << u"jpg"_s << u"a_small.jpg"_s << u"jpegload"_s << false << 12;
    QTest::newRow("jpeg to webp") << u"a.jpg"_s << u"webp"_s << u"a_small.webp"_s << u"webpload"_s << false << 12;
    QTest::newRow("jpeg to avif") << u"a.jpg"_s << u"avif"_s << u"a_small.avif"_s << u"heifload"_s << false << 12;
    QTest::newRow("png to jpeg xl") << u"a.png"_s << u"jxl"_s << u"a_small.jxl"_s << u"jxlload"_s << false << 20;
    QTest::newRow("bmp to png") << u"a.bmp"_s << u"png"_s << u"a_small.png"_s << u"pngload"_s << false << 12;
    QTest::newRow("content decides, not the name") << u"png_inside.jpg"_s << u"keep"_s << u"png_inside_small.png"_s
                                                   << u"pngload"_s << false << 12;
}

void TestImages::format()
{
    QFETCH(QString, source);
    QFETCH(QString, fmt);
    QFETCH(QString, expected);
    QFETCH(QString, loader);
    QFETCH(bool, palette);
    QFETCH(int, tolerance);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / to_path(source);
    const VImage img = halves(60, 40, RED, BLUE);
    // Most sources are written by write_to_file, which picks the format from the extension. The
    // others need a way of their own: an MPO is put together from JPEGs, the BMP comes from Qt,
    // and the PNG under a .jpg name has to be asked for as PNG.
    if (source == u"a.mpo.jpg")
        spit(src, mpo_bytes(img, solid(60, 40, {0, 200, 0})));
    else if (source == u"a.bmp") {
        QImage bmp(60, 40, QImage::Format_RGB32);
        // The same halves as `img`, drawn pixel by pixel with the seam at x = 30.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x)
                bmp.setPixelColor(x, y, x < 30 ? QColor(220, 30, 30) : QColor(30, 30, 220));
        QVERIFY(bmp.save(to_qstring(src), "BMP"));
    }
    else if (source == u"png_inside.jpg")
        img.pngsave(src.string().c_str());
    else
        img.write_to_file(src.string().c_str());

    ImageOptions opt;
    opt.fmt = fmt;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(to_qstring(r.dst.filename()), expected);
    const VImage out = load(r.dst);
    QVERIFY2(text(out, "vips-loader").startsWith(loader), qPrintable(text(out, "vips-loader")));
    QCOMPARE(QSize(out.width(), out.height()), QSize(60, 40));
    // libvips sets this field when it reads a picture with a palette; a type of 0 means that the
    // field is missing.
    QCOMPARE(out.get_typeof("palette-bit-depth") != 0, palette);
    // The MPO's first picture; the colours survive every format.
    // libjxl's colour space (XYB) moves a saturated red by up to 16 levels
    // at the default quality.
    QVERIFY2(near(pixel(out, 10, 20), RED, tolerance), show(pixel(out, 10, 20)));
}

void TestImages::transparency_white_in_jpeg_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("rgba png") << u"rgba"_s;
    QTest::newRow("grey with alpha png") << u"la"_s;
    QTest::newRow("palette png") << u"palette"_s;
    QTest::newRow("transparent gif") << u"gif"_s;
}

void TestImages::transparency_white_in_jpeg()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    // Left half fully transparent black, right half opaque.
    const bool grey = kind == u"la";
    // With one band of colour the alpha becomes the second, with three the fourth, so both layouts
    // have to be recognised.
    const Colour ink = grey ? Colour{90} : RED;
    const Colour clear = grey ? Colour{0} : Colour{0, 0, 0};
    // The transparent half is black underneath. If the alpha were merely dropped, it would come
    // out black, so white shows that the picture was laid on a white ground.
    const VImage colour = halves(60, 40, clear, ink);
    const VImage alpha = halves(60, 40, {0}, {255}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    const VImage img = colour.bandjoin(alpha);
    fs::path src = root / (kind == u"gif" ? "t.gif" : "t.png");
    // In a palette PNG the transparency belongs to the palette's entries and not to a band stored
    // beside the colours.
    if (kind == u"palette")
        img.pngsave(src.string().c_str(), VImage::option()->set("palette", true));
    else
        img.write_to_file(src.string().c_str());

    ImageOptions opt;
    opt.fmt = u"jpg"_s;
    opt.max_w = 30;  // through the resampling as well
    // Written into the source's own folder: the default suffix keeps the two names apart.
    const ImageResult r = process_image(src, root, opt);
    const VImage out = load(r.dst);
    QCOMPARE(out.bands(), 3);
    // The output is 30 x 20 with its seam at 15, so x = 3 and x = 26 are clear of the blur that
    // shrinking leaves there.
    QVERIFY2(near(pixel(out, 3, 10), {255, 255, 255}, 6), show(pixel(out, 3, 10)));
    // Grey ink has to come back as three equal bands, since the output is always RGB in this test.
    const Colour expect = grey ? Colour{90, 90, 90} : RED;
    QVERIFY2(near(pixel(out, 26, 10), expect, 14), show(pixel(out, 26, 10)));
}

void TestImages::quality_clamped_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("used");
    QTest::newRow("jpeg 0") << u"jpg"_s << 0 << 1;
    QTest::newRow("jpeg 150") << u"jpg"_s << 150 << 100;
    QTest::newRow("webp -3") << u"webp"_s << -3 << 1;
    QTest::newRow("webp 150") << u"webp"_s << 150 << 100;
}

void TestImages::quality_clamped()
{
    QFETCH(QString, fmt);
    QFETCH(int, given);
    QFETCH(int, used);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "noise.png";
    // One band of noise and two flat ones at 100 and 50 make an RGB picture with enough detail for
    // the quality to matter.
    VImage::gaussnoise(64, 48).cast(VIPS_FORMAT_UCHAR).bandjoin_const({100, 50}).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).pngsave(src.string().c_str());
    ImageOptions opt;
    opt.fmt = fmt;
    opt.quality = given;
    // A quality out of range has to give exactly the bytes of the nearest one in range: 0 and -3
    // those of 1, and 150 those of 100.
    const std::string clamped = slurp(process_image(src, root / "given", opt).dst);
    opt.quality = used;
    const std::string reference = slurp(process_image(src, root / "used", opt).dst);
    // A quality far from the bound in use, 50 beside 1 or 90 beside 100, so that its file must
    // differ.
    opt.quality = used == 1 ? 50 : 90;
    const std::string other = slurp(process_image(src, root / "other", opt).dst);
    QVERIFY(clamped == reference);
    QVERIFY(clamped != other);  // quality reaches the encoder at all
}

void TestImages::metadata_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<bool>("exif");  // camera and GPS in the output's EXIF
    QTest::addColumn<bool>("xmp");   // GPS in the output's XMP
    QTest::newRow("kept into jpeg") << u"jpg"_s << false << true << true;
    QTest::newRow("kept into webp") << u"webp"_s << false << true << true;
    QTest::newRow("kept into png") << u"png"_s << false << true << true;
    QTest::newRow("removed from jpeg") << u"jpg"_s << true << false << false;
    QTest::newRow("removed from webp") << u"webp"_s << true << false << false;
    QTest::newRow("removed from png") << u"png"_s << true << false << false;
}

void TestImages::metadata()
{
    QFETCH(QString, fmt);
    QFETCH(bool, strip);
    QFETCH(bool, exif);
    QFETCH(bool, xmp);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "p.jpg";
    VImage img = halves(60, 40, RED, BLUE);
    // A colour profile that must survive removal of everything else.
    img = img.icc_transform("srgb", VImage::option()->set("input_profile", "srgb")->set("embedded", false));
    // Makes sure that the source has a profile, since the last check would otherwise blame the
    // program for a loss in the fixture.
    QVERIFY(img.get_typeof(VIPS_META_ICC_NAME) != 0);
    write_photo(src, img);

    ImageOptions opt;
    opt.fmt = fmt;
    opt.metadata = strip ? Metadata::remove : Metadata::keep;
    const VImage out = load(process_image(src, root / "out", opt).dst);
    // A missing field reads as an empty string, so the same comparisons serve the rows that keep
    // and those that remove.
    QCOMPARE(text(out, "exif-ifd0-Make").startsWith(u"Canon"_s), exif);
    QCOMPARE(!text(out, "exif-ifd3-GPSLatitude").isEmpty(), exif);
    QCOMPARE(text(out, VIPS_META_XMP_NAME).contains(u"GPSLatitude"_s), xmp);
    if (strip) {
        QCOMPARE(text(out, VIPS_META_IPTC_NAME), QString());
        // Goes through every field name, because libvips spreads EXIF over one field per tag and a
        // leftover could stand in a directory the checks above do not ask for. The list and its
        // strings belong to the caller, hence g_strfreev.
        gchar** fields = vips_image_get_fields(out.get_image());
        for (gchar** f = fields; *f; ++f)
            QVERIFY2(!QByteArray(*f).contains("GPS") && !QByteArray(*f).contains("Make"), *f);
        g_strfreev(fields);
    }
    QVERIFY2(out.get_typeof(VIPS_META_ICC_NAME) != 0, "colour profile lost");
}

void TestImages::orientation_data()
{
    QTest::addColumn<int>("tag");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("red_first");  // red at the left, or at the top when portrait
    QTest::newRow("upright") << 1 << QSize(60, 40) << true;
    // Red is stored on the left. Tag 6 brings the left edge to the top and tag 8 to the bottom,
    // while 3 swaps the ends without changing the sides.
    QTest::newRow("sideways 6") << 6 << QSize(40, 60) << true;
    QTest::newRow("sideways 8") << 8 << QSize(40, 60) << false;
    QTest::newRow("upside down 3") << 3 << QSize(60, 40) << false;
    // EXIF defines 1 to 8. A value outside that range is read as 1 and is no reason to refuse the
    // picture.
    QTest::newRow("invalid 0 is upright") << 0 << QSize(60, 40) << true;
    QTest::newRow("invalid 9 is upright") << 9 << QSize(60, 40) << true;
}

void TestImages::orientation()
{
    QFETCH(int, tag);
    QFETCH(QSize, size);
    QFETCH(bool, red_first);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "turned.jpg";
    write_photo(src, halves(60, 40, RED, BLUE), tag);
    ImageOptions opt;
    // Without the metadata there would be no tag left in the output to check.
    opt.metadata = Metadata::keep;
    const VImage out = load(process_image(src, root / "out", opt).dst);
    QCOMPARE(QSize(out.width(), out.height()), size);
    const bool portrait = size.height() > size.width();
    // The two points lie 8 pixels in from either end along the longer side, so one comparison each
    // tells which way the picture was turned.
    const auto first = portrait ? pixel(out, 20, 8) : pixel(out, 8, 20);
    const auto second = portrait ? pixel(out, 20, 52) : pixel(out, 52, 20);
    QVERIFY2(near(first, red_first ? RED : BLUE, 12), show(first));
    QVERIFY2(near(second, red_first ? BLUE : RED, 12), show(second));
    // The EXIF block is kept, but must not ask viewers to turn the image again.
    QVERIFY(text(out, "exif-ifd0-Make").startsWith(u"Canon"_s));
    QVERIFY2(text(out, "exif-ifd0-Orientation").startsWith(u"1 "_s), qPrintable(text(out, "exif-ifd0-Orientation")));
}

void TestImages::cmyk_colours_data()
{
    QTest::addColumn<bool>("embedded_profile");
    QTest::newRow("with its profile") << true;
    QTest::newRow("without a profile") << false;
}

void TestImages::cmyk_colours()
{
    QFETCH(bool, embedded_profile);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "print.jpg";
    const Colour brown{150, 120, 100};
    // libjpeg stores CMYK the way Adobe does, inverted with an APP14 marker.
    VImage cmyk = solid(64, 48, brown).icc_transform("cmyk", VImage::option()->set("input_profile", "srgb"));
    // Checks that the fixture is CMYK before it is written, and the four bands below check the
    // file itself.
    QCOMPARE(cmyk.interpretation(), VIPS_INTERPRETATION_CMYK);
    // Stripping leaves the profile out, so in that row the program has to settle for an assumed
    // one.
    cmyk.jpegsave(src.string().c_str(), VImage::option()->set("strip", !embedded_profile));
    QCOMPARE(load(src).bands(), 4);

    ImageOptions opt;
    // Asks for a smaller picture too, so that the change of colour space and the shrinking happen
    // in the same run.
    opt.max_w = 32;
    const VImage out = load(process_image(src, root / "out", opt).dst);
    QCOMPARE(out.bands(), 3);
    // The tolerance of 16 leaves room for two conversions between colour spaces and a lossy
    // encoding.
    QVERIFY2(near(pixel(out, 16, 12), brown, 16), show(pixel(out, 16, 12)));
    // A CMYK profile on RGB pixels would shift every colour in viewers.
    QCOMPARE(out.get_typeof(VIPS_META_ICC_NAME), GType(0));
}

void TestImages::profile_matches_pixels_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("bands");
    QTest::newRow("grey photo to jpeg turns rgb") << u"jpg"_s << 3;
    QTest::newRow("grey photo to webp turns rgb") << u"webp"_s << 3;
    QTest::newRow("grey photo to png stays grey") << u"png"_s << 1;
}

void TestImages::profile_matches_pixels()
{
    QFETCH(QString, fmt);
    QFETCH(int, bands);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "grey.jpg";
    // The header of a grey ICC profile, the part that names its colour space.
    std::string icc(132, '\0');
    // The length of 132 is the 128-byte header and a tag count of zero. The size stands in the
    // first four bytes, highest first, so 132 fits into the last of them. At 12 come the device
    // class, the colour space GRAY and the connection space, and at 36 the signature that marks a
    // profile.
    icc[3] = char(132);
    icc.replace(12, 12, "mntrGRAYXYZ ");
    icc.replace(36, 4, "acsp");
    // A copy of its own, since a field is set on it in the next line.
    VImage img = solid(40, 30, {120}).copy();
    put_blob(img, VIPS_META_ICC_NAME, icc);
    img.jpegsave(src.string().c_str());

    ImageOptions opt;
    opt.fmt = fmt;
    const VImage out = load(process_image(src, root / "out", opt).dst);
    QCOMPARE(out.bands(), bands);
    // A grey profile on RGB pixels makes viewers misread or ignore them.
    if (bands == 3)
        QCOMPARE(out.get_typeof(VIPS_META_ICC_NAME), GType(0));
    // The round brackets matter: they make `bands` values of 120, where braces would make a list
    // of the two numbers.
    QVERIFY2(near(pixel(out, 20, 15), Colour(size_t(bands), 120.0), 3), show(pixel(out, 20, 15)));
}

void TestImages::name_clash_keeps_source()
{
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "photo.jpg";
    write_photo(src, halves(60, 40, RED, BLUE), 6);
    const std::string original = slurp(src);
    const auto modified = fs::last_write_time(src);

    ImageOptions opt;
    // Without a suffix, and with the source's folder as the target, the output's name is the
    // source's own. That is the one case where a careless write would destroy the original.
    opt.suffix.clear();
    opt.metadata = Metadata::keep;
    QCOMPARE(to_qstring(process_image(src, root, opt).dst.filename()), u"photo (1).jpg"_s);
    // The second run has to step past both the source and the first output.
    QCOMPARE(to_qstring(process_image(src, root, opt).dst.filename()), u"photo (2).jpg"_s);
    QVERIFY(slurp(src) == original);
    QVERIFY(fs::last_write_time(src) == modified);
    // The source and two outputs, so no temporary file was left beside them.
    QCOMPARE(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3);
}

void TestImages::bad_input_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");  // part of the library's or system's message
    // Each reason is a piece of the message that belongs to that one fault, so a file refused for
    // another reason fails the row.
    QTest::newRow("missing") << u"missing"_s << u"No such file"_s;
    QTest::newRow("folder") << u"folder"_s << u"directory"_s;
    QTest::newRow("empty") << u"empty"_s << u"format"_s;
    QTest::newRow("text named jpg") << u"text"_s << u"format"_s;
    QTest::newRow("truncated jpeg") << u"truncated"_s << u"Premature end"_s;
    QTest::newRow("truncated png") << u"truncated png"_s << u"read error"_s;
    QTest::newRow("broken bmp") << u"broken bmp"_s << u"Unable to read"_s;
    QTest::newRow("pdf named png") << u"pdf"_s << u"unsupported image format"_s;
    QTest::newRow("truncated heic") << u"truncated heic"_s << u"end of file"_s;
    QTest::newRow("heic bomb") << u"heic bomb"_s << u"image size"_s;
    QTest::newRow("output folder blocked") << u"blocked"_s << u"Not a directory"_s;
    QTest::newRow("suffix with a folder") << u"suffix"_s << u"folder separator"_s;
}

void TestImages::bad_input()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    // The source has a folder of its own, so whatever turns up in the output folder was put there
    // by the call.
    fs::path src = root / "in" / "photo.jpg";
    fs::path out_dir = root / "out";
    fs::create_directories(src.parent_path());
    const VImage img = VImage::gaussnoise(300, 200).cast(VIPS_FORMAT_UCHAR);
    // "missing" has no branch here: its file is simply not made.
    if (kind == u"folder") {
        fs::create_directory(src);
    } else if (kind == u"empty") {
        spit(src, {});
    } else if (kind == u"text") {
        spit(src, "just some text, not a picture\n");
    } else if (kind == u"truncated" || kind == u"truncated png") {
        const fs::path whole = root / (kind == u"truncated" ? "whole.jpg" : "whole.png");
        img.write_to_file(whole.string().c_str());
        const std::string bytes = slurp(whole);
        src.replace_extension(whole.extension());
        // Half the file keeps the header whole, so the picture opens and the error comes only
        // while its pixels are read, when an output may already have been begun.
        spit(src, bytes.substr(0, bytes.size() / 2));
    } else if (kind == u"truncated heic" || kind == u"heic bomb") {
        src.replace_extension(".heic");
        const fs::path whole = root / "whole.heic";
        img.bandjoin({img, img}).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .heifsave(whole.string().c_str());
        std::string bytes = slurp(whole);
        if (kind == u"truncated heic") {
            bytes.resize(bytes.size() / 2);
        } else {
            // The picture's declared size, 20000 x 20000, in its "ispe" box.
            const size_t at = bytes.find("ispe");
            QVERIFY(at != std::string::npos);
            // Counted from the box's name: 4 bytes of name and 4 of version and flags, then the
            // width at 8 and the height at 12, each highest byte first. 0x4E20 is 20000, and the
            // explicit length of 4 keeps the zero bytes in front of it.
            for (size_t i : {at + 8, at + 12})
                bytes.replace(i, 4, std::string("\0\0\x4E\x20", 4));
        }
        spit(src, bytes);
    } else if (kind == u"broken bmp") {
        src.replace_extension(".bmp");
        // The signature says BMP but no usable header follows, so the file is taken for a picture
        // and fails when it is read.
        spit(src, "BM\x10\0\0\0garbage");
    } else if (kind == u"pdf") {
        src.replace_extension(".png");
        spit(src, "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    } else if (kind == u"blocked") {
        img.write_to_file(src.string().c_str());
        spit(root / "file", "x");
        // The folder would have to be made below an ordinary file, which the system refuses.
        out_dir = root / "file" / "out";
    } else if (kind == u"suffix") {
        img.write_to_file(src.string().c_str());
    }
    ImageOptions opt;
    // The suffix becomes part of the output's name, so one with separators would lead out of the
    // chosen folder.
    if (kind == u"suffix")
        opt.suffix = u"/../up"_s;
    // A missing source or a folder has no bytes to compare, so it gets an empty string and is
    // passed over at the end.
    const std::string before = fs::exists(src) && fs::is_regular_file(src) ? slurp(src) : std::string();

    // Only runtime_error is expected. An error of libvips's own type is not one, so it would not
    // be caught here if it came out as it is.
    try {
        process_image(src, out_dir, opt);
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        const QString message = QString::fromUtf8(e.what());
        QVERIFY2(message.contains(reason, Qt::CaseInsensitive), e.what());
        // The message has to name what the user can act on: the file in the way, the suffix, or
        // otherwise the source.
        const QString names = kind == u"blocked" ? u"file"_s : kind == u"suffix" ? opt.suffix : to_qstring(src.filename());
        QVERIFY2(message.contains(names), e.what());
    }
    // The folder may have been made before the failure, but neither a partial output nor a
    // temporary file may stay in it.
    if (fs::exists(out_dir))
        QVERIFY2(fs::is_empty(out_dir), "something was left in the output folder");
    if (fs::is_regular_file(src))
        QVERIFY(slurp(src) == before);
}

void TestImages::batch_errors_are_their_own_data()
{
    QTest::addColumn<QStringList>("kinds");  // per file, in list order
    QTest::addColumn<bool>("beside");        // images to PDF failing at the same time
    QTest::newRow("cut-short jpegs") << QStringList(16, u"jpg"_s) << false;
    QTest::newRow("cut-short pngs") << QStringList(16, u"png"_s) << false;
    QStringList mixed;
    for (int i = 0; i < 12; ++i)
        mixed << u"jpg"_s << u"png"_s;
    QTest::newRow("12 jpegs and 12 pngs") << mixed << false;
    QStringList some_good;
    for (int i = 0; i < 8; ++i)
        some_good << u"jpg"_s << u"good"_s << u"png"_s;
    QTest::newRow("between good ones") << some_good << false;
    QTest::newRow("beside images to PDF") << mixed << true;
}

// Images processed side by side fail with reasons of their own: never
// empty, never another file's.
void TestImages::batch_errors_are_their_own()
{
    QFETCH(QStringList, kinds);
    QFETCH(bool, beside);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const VImage noise = VImage::gaussnoise(900, 700).cast(VIPS_FORMAT_UCHAR).bandjoin({noise_band(), noise_band()});
    // Each format is written once and its bytes kept; the files of the batch are then cut from
    // them, which is much quicker than encoding every one.
    const std::string jpeg = [&] { noise.write_to_file((root / "w.jpg").string().c_str()); return slurp(root / "w.jpg"); }();
    const std::string png = [&] { noise.write_to_file((root / "w.png").string().c_str()); return slurp(root / "w.png"); }();

    // Another job (the Convert tab's) turning cut-short pictures into PDFs
    // while the batch runs: each failure names its own file and reason.
    QStringList side_errors;
    // Starts no thread by itself. In the rows without the second job it stays empty, which is why
    // joinable() is asked before join().
    std::thread side;
    if (beside) {
        fs::create_directories(root / "pdf");
        // s0.jpg, s1.png and so on, in turn, each cut to three fifths: enough for a whole header,
        // too little for the pixels.
        for (int k = 0; k < 12; ++k)
            spit(root / ("s" + std::to_string(k) + (k % 2 ? ".png" : ".jpg")),
                 (k % 2 ? png : jpeg).substr(0, (k % 2 ? png : jpeg).size() * 3 / 5));
        // Works on references to locals of this function, so it must be joined before they go.
        // Until then side_errors belongs to this thread alone.
        side = std::thread([&] {
            for (int k = 0; k < 12; ++k) {
                const fs::path f = root / ("s" + std::to_string(k) + (k % 2 ? ".png" : ".jpg"));
                try {
                    images_to_pdf({f}, root / "pdf" / "pages.pdf", u"a4"_s);
                    // A conversion that wrongly succeeds adds a line as well, so the lines stay in
                    // step with the files, and this one fails the check for the reason.
                    side_errors << u"no error for "_s + to_qstring(f.filename());
                } catch (const std::exception& e) {
                    side_errors << QString::fromUtf8(e.what());
                }
            }
        });
    }
    std::vector<fs::path> files;
    QStringList names;
    for (int i = 0; i < kinds.size(); ++i) {
        const QString kind = kinds[i];
        const QString name = (kind == u"png"_s ? u"p%1.png"_s : u"j%1.jpg"_s).arg(i + 10);
        const std::string& whole = kind == u"png"_s ? png : jpeg;
        spit(root / to_path(name), kind == u"good"_s ? whole : whole.substr(0, whole.size() * 3 / 5));
        files.push_back(root / to_path(name));
        names << name;
    }
    // The targets are one folder for each file, here the same one throughout, and no progress is
    // asked for.
    const tovalin::ImagesOutcome outcome = tovalin::process_images(files, std::vector<fs::path>(files.size(), root / "out"), ImageOptions{}, {});
    if (side.joinable())
        side.join();
    // The second job ran in order, so line k has to speak of file k, give the reason for its
    // format, and name no file of the batch.
    for (int k = 0; k < side_errors.size(); ++k) {
        const QString line = side_errors[k];
        const QString own = u"s%1.%2"_s.arg(k).arg(k % 2 ? u"png"_s : u"jpg"_s);
        QVERIFY2(line.contains(own), qPrintable(line));
        QVERIFY2(line.contains(k % 2 ? u"read error"_s : u"Premature end"_s, Qt::CaseInsensitive), qPrintable(line));
        for (const QString& name : names)
            QVERIFY2(!line.contains(name), qPrintable(line));
    }
    QCOMPARE(side_errors.size(), beside ? 12 : 0);
    QCOMPARE(int(outcome.ok.size()), int(kinds.count(u"good"_s)));
    QCOMPARE(int(outcome.bad.size()), int(kinds.size() - kinds.count(u"good"_s)));
    // Runs through the failures while i runs through all files, stepping over the good ones. This
    // works only because failures come in list order.
    int at = 0;
    for (int i = 0; i < kinds.size(); ++i) {
        if (kinds[i] == u"good"_s)
            continue;
        const QString line = outcome.bad[at++];
        QVERIFY2(line.startsWith(names[i] + u": "_s), qPrintable(line));
        // "name: Cannot convert /path/name: reason"
        const QString reason = line.section(names[i] + u": "_s, -1).trimmed();
        QVERIFY2(!reason.isEmpty(), qPrintable(line));
        const QString expected = kinds[i] == u"png"_s ? u"read error"_s : u"Premature end"_s;
        QVERIFY2(reason.contains(expected, Qt::CaseInsensitive), qPrintable(line));
        // libvips collects its messages in one buffer for the whole process, so text from a
        // picture failing on another thread could end up in this line.
        for (int j = 0; j < names.size(); ++j)
            QVERIFY2(j == i || !line.contains(names[j]), qPrintable(line));
        // A separator, an "s", digits and a picture's extension: the files of the second job. None
        // of them may show up among the batch's errors.
        QVERIFY2(!line.contains(QRegularExpression(u"[/\\\\]s\\d+\\.(jpg|png)"_s)), qPrintable(line));
    }
}

void TestImages::large_image_data()
{
    QTest::addColumn<int>("max_w");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<long>("limit_mb");  // growth of the peak memory
    // One full-size copy of 20000 x 20000 RGB is 1.2 GB. Shrinking streams;
    // a full-size JPEG holds one copy, as DCT coefficients: optimised entropy
    // coding needs them all before it can write the first byte.
    QTest::newRow("shrunk, sideways") << 1600 << 6 << QSize(1600, 1600) << 300L;
    // The expected size equals the source's, so every pixel has to be encoded again.
    QTest::newRow("full size re-encode") << 0 << 1 << QSize(20000, 20000) << 1700L;
}

void TestImages::large_image()
{
    QFETCH(int, max_w);
    QFETCH(int, orientation);
    QFETCH(QSize, expected);
    QFETCH(long, limit_mb);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "huge.jpg";
    // libvips works these pixels out on demand, so describing the picture takes hardly any memory.
    VImage img = VImage::black(20000, 20000, VImage::option()->set("bands", 3)).copy(
        VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    write_photo(src, img, orientation);

    // Reset the peak so that only this call counts (Linux).
    const bool measured = QFile::exists(u"/proc/self/clear_refs"_s) && [] {
        QFile f(u"/proc/self/clear_refs"_s);
        // Writing 5 to this file makes the kernel set the process's peak back to what it uses now.
        // Where that does not work, the growth cannot be told and the row skips its check.
        return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
    }();
    // Read straight after the reset and before the call. Without the reset, memory used to make
    // the source could hide what the call itself takes.
    const long base = peak_rss_kb();
    ImageOptions opt;
    opt.max_w = max_w;
    const ImageResult r = process_image(src, root / "out", opt);
    QCOMPARE(r.size, expected);
    // The size has been checked by now, so only the measurement is skipped on other systems.
    if (!measured || base < 0)
        QSKIP("peak memory is only measured on Linux");
    const long grown_mb = (peak_rss_kb() - base) / 1024;
    QVERIFY2(grown_mb < limit_mb, qPrintable(u"peak grew by %1 MB"_s.arg(grown_mb)));
}

void TestImages::beyond_the_format_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("error");  // empty: written, and it reads back
    QTest::newRow("AVIF, long") << u"avif"_s << QSize(70000, 1000) << u"AVIF holds at most 16384 pixels a side"_s;
    QTest::newRow("AVIF, tall") << u"avif"_s << QSize(1000, 70000) << u"AVIF holds at most 16384 pixels a side"_s;
    // Exactly at the limit still goes through, so the check has to be "more than", not "at least".
    QTest::newRow("AVIF, at the side limit") << u"avif"_s << QSize(16384, 64) << QString();
    QTest::newRow("WebP, long") << u"webp"_s << QSize(17000, 64) << u"WEBP holds at most 16383 pixels a side"_s;
    // Both sides are below 16384, so here it is the area that is refused: 8500 * 6000 is 51
    // million pixels. The JPEG XL row, with 20 million, works the same way.
    QTest::newRow("AVIF, 51 megapixels") << u"avif"_s << QSize(8500, 6000) << u"AVIF is written here up to 50 megapixels"_s;
    QTest::newRow("JPEG XL, 20 megapixels") << u"jxl"_s << QSize(5000, 4000)
                                            << u"JPEG XL is written here up to 16 megapixels"_s;
}

// A picture larger than its output format holds, or than its encoder
// writes within a batch's memory, is refused before encoding, never
// written as a file without its picture.
void TestImages::beyond_the_format()
{
    QFETCH(QString, fmt);
    QFETCH(QSize, size);
    QFETCH(QString, error);
    if (!can_write(fmt))
        QSKIP("this image library cannot write the format");
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const fs::path src = root / "flat.png";
    VImage::black(size.width(), size.height(), VImage::option()->set("bands", 3))
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(to_qstring(src).toUtf8().constData());
    ImageOptions opt;
    opt.fmt = fmt;
    try {
        const ImageResult r = process_image(src, root / "out", opt);
        // Reached only when the file was written, so a row that expects an error fails here.
        QVERIFY2(error.isEmpty(), "written");
        QCOMPARE(r.size, size);
        const VImage back = VImage::new_from_file(to_qstring(r.dst).toUtf8().constData());
        QCOMPARE(QSize(back.width(), back.height()), size);
    } catch (const std::exception& e) {
        // The other way round: an error in a row that should have worked fails with the library's
        // message.
        QVERIFY2(!error.isEmpty(), e.what());
        QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        // Refused before anything was written: the folder is either not there or empty.
        QVERIFY(!QFileInfo::exists(to_qstring(root / "out")) || QDir(to_qstring(root / "out")).isEmpty());
    }
}

void TestImages::stop_inside_a_picture_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("max_kb");
    QTest::newRow("png") << u"png"_s << 0;
    QTest::newRow("jpg") << u"jpg"_s << 0;
    // Reaching a size can take several encodings, so the stop must be heard on that path too.
    QTest::newRow("jpg to a size") << u"jpg"_s << 50;
    QTest::newRow("webp") << u"webp"_s << 0;
}

// A stop already asked when a picture starts is heard inside it: nothing is
// written, no temporary file stays.
void TestImages::stop_inside_a_picture()
{
    QFETCH(QString, fmt);
    QFETCH(int, max_kb);
    QTemporaryDir dir;
    const fs::path src = to_path(dir.path()) / "photo.png";
    scene(1600, 1200).pngsave(src.string().c_str());
    const fs::path out = to_path(dir.path()) / "out";
    ImageOptions opt;
    opt.fmt = fmt;
    opt.max_kb = max_kb;
    std::atomic<bool> stop{true};
    // The progress here has no function to report to, only the address of the flag, so the flag
    // must outlive the call.
    QVERIFY_THROWS_EXCEPTION(Stopped, process_image(src, out, opt, Progress(Progress::Report{}, &stop)));
    QVERIFY(!fs::exists(out) || fs::is_empty(out));
    // The same call with the flag cleared has to succeed, which shows that the stop alone ended
    // the first one.
    stop = false;
    QVERIFY(fs::exists(process_image(src, out, opt, Progress(Progress::Report{}, &stop)).dst));
}

void TestImages::may_start_data()
{
    QTest::addColumn<qint64>("in_flight");
    QTest::addColumn<int>("running");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<bool>("starts");
    // With nothing running a picture always starts, however large. Otherwise one above the budget
    // would wait for ever.
    QTest::newRow("nothing running, above the budget") << qint64(0) << 0 << qint64(900) << qint64(512) << true;
    // 412 + 100 = 512 still fits; with one byte more in use, the next row, the picture waits.
    QTest::newRow("fills the budget exactly") << qint64(412) << 1 << qint64(100) << qint64(512) << true;
    QTest::newRow("one byte over") << qint64(413) << 1 << qint64(100) << qint64(512) << false;
    QTest::newRow("beside one above the budget") << qint64(900) << 1 << qint64(1) << qint64(512) << false;
    QTest::newRow("unknown size, nothing running") << qint64(0) << 0 << qint64(-1) << qint64(512) << true;
    // The -1 must not enter the sum: 1 - 1 = 0 would look like plenty of room. An unknown size
    // waits until it can run alone.
    QTest::newRow("unknown size beside a small one") << qint64(1) << 1 << qint64(-1) << qint64(512) << false;
    QTest::newRow("empty picture beside others") << qint64(512) << 3 << qint64(0) << qint64(512) << true;
}

void TestImages::may_start()
{
    QFETCH(qint64, in_flight);
    QFETCH(int, running);
    QFETCH(qint64, bytes);
    QFETCH(qint64, budget);
    QFETCH(bool, starts);
    QCOMPARE(tovalin::core::may_start(in_flight, running, bytes, budget), starts);
}

void TestImages::batch_workers_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("megapixels");  // each file's, decoded at 4 bytes a pixel; -1: unknown
    QTest::addColumn<int>("workers");
    // Small photographs: one a core, never more than the files.
    QTest::newRow("1 MP: 1 core, 1 file") << 1 << 1 << qint64(1) << 1;
    QTest::newRow("1 MP: 1 core, 3 files") << 1 << 3 << qint64(1) << 1;
    QTest::newRow("1 MP: 1 core, 100 files") << 1 << 100 << qint64(1) << 1;
    QTest::newRow("1 MP: 2 cores, 1 file") << 2 << 1 << qint64(1) << 1;
    QTest::newRow("1 MP: 2 cores, 3 files") << 2 << 3 << qint64(1) << 2;
    QTest::newRow("1 MP: 2 cores, 100 files") << 2 << 100 << qint64(1) << 2;
    QTest::newRow("1 MP: 8 cores, 1 file") << 8 << 1 << qint64(1) << 1;
    QTest::newRow("1 MP: 8 cores, 3 files") << 8 << 3 << qint64(1) << 3;
    QTest::newRow("1 MP: 8 cores, 100 files") << 8 << 100 << qint64(1) << 8;
    QTest::newRow("1 MP: 16 cores, 1 file") << 16 << 1 << qint64(1) << 1;
    QTest::newRow("1 MP: 16 cores, 3 files") << 16 << 3 << qint64(1) << 3;
    QTest::newRow("1 MP: 16 cores, 100 files") << 16 << 100 << qint64(1) << 16;
    // 24-megapixel photographs decoded whole: 96 MB each, five in 512 MiB.
    QTest::newRow("24 MP: 1 core, 100 files") << 1 << 100 << qint64(24) << 1;
    QTest::newRow("24 MP: 2 cores, 3 files") << 2 << 3 << qint64(24) << 2;
    QTest::newRow("24 MP: 2 cores, 100 files") << 2 << 100 << qint64(24) << 2;
    QTest::newRow("24 MP: 8 cores, 3 files") << 8 << 3 << qint64(24) << 3;
    // The smallest of three numbers wins: 8 cores, 100 files and the pictures the budget holds.
    // 512 MiB is 536,870,912 bytes, so five of 96,000,000 fit, 480 million in all, and a sixth
    // does not.
    QTest::newRow("24 MP: 8 cores, 100 files") << 8 << 100 << qint64(24) << 5;
    QTest::newRow("24 MP: 16 cores, 100 files") << 16 << 100 << qint64(24) << 5;
    // 100-megapixel scans: 400 MB each, one at a time whatever the cores.
    QTest::newRow("100 MP: 1 core, 1 file") << 1 << 1 << qint64(100) << 1;
    QTest::newRow("100 MP: 1 core, 3 files") << 1 << 3 << qint64(100) << 1;
    QTest::newRow("100 MP: 1 core, 100 files") << 1 << 100 << qint64(100) << 1;
    QTest::newRow("100 MP: 2 cores, 1 file") << 2 << 1 << qint64(100) << 1;
    QTest::newRow("100 MP: 2 cores, 3 files") << 2 << 3 << qint64(100) << 1;
    QTest::newRow("100 MP: 2 cores, 100 files") << 2 << 100 << qint64(100) << 1;
    QTest::newRow("100 MP: 8 cores, 1 file") << 8 << 1 << qint64(100) << 1;
    QTest::newRow("100 MP: 8 cores, 3 files") << 8 << 3 << qint64(100) << 1;
    QTest::newRow("100 MP: 8 cores, 100 files") << 8 << 100 << qint64(100) << 1;
    QTest::newRow("100 MP: 16 cores, 1 file") << 16 << 1 << qint64(100) << 1;
    QTest::newRow("100 MP: 16 cores, 3 files") << 16 << 3 << qint64(100) << 1;
    QTest::newRow("100 MP: 16 cores, 100 files") << 16 << 100 << qint64(100) << 1;
    // 50-megapixel scans: two fit.
    QTest::newRow("50 MP: 16 cores, 100 files") << 16 << 100 << qint64(50) << 2;
    // A size that cannot be told might be any size, so such files are treated as if each filled
    // the budget.
    QTest::newRow("unknown sizes run one at a time") << 16 << 100 << qint64(-1) << 1;
    QTest::newRow("above the budget still runs") << 16 << 100 << qint64(600) << 1;
    // The only row with no worker at all. Once there is a file the answer is at least 1, even when
    // a picture is above the budget or the number of cores is not known.
    QTest::newRow("no files, no worker") << 16 << 0 << qint64(1) << 0;
    QTest::newRow("no cores counted runs one") << 0 << 100 << qint64(1) << 1;
}

void TestImages::batch_workers()
{
    QFETCH(int, cores);
    QFETCH(int, files);
    QFETCH(qint64, megapixels);
    QFETCH(int, workers);
    // The 64-bit type of `megapixels` carries the product: 600 megapixels make 2.4 billion bytes,
    // more than a 32-bit int holds. -1 is handed on as it is, for "unknown".
    const qint64 bytes = megapixels < 0 ? -1 : megapixels * 1'000'000 * 4;
    QCOMPARE(tovalin::core::batch_workers(cores, files, bytes), workers);
}

void TestImages::vips_threads_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("running");
    QTest::addColumn<int>("threads");
    QTest::newRow("one file on two cores") << 2 << 1 << 2;
    QTest::newRow("two files on two cores") << 2 << 2 << 1;
    QTest::newRow("one core") << 1 << 1 << 1;
    // The cores are shared out between the running files and rounded down: 16 / 5 = 3.
    QTest::newRow("five scans on sixteen cores") << 16 << 5 << 3;
    // 8 / 16 rounds down to 0, which is raised to 1. The last row must also get past a division by
    // zero files.
    QTest::newRow("more files than cores") << 8 << 16 << 1;
    QTest::newRow("nothing counted") << 0 << 0 << 1;
}

void TestImages::vips_threads()
{
    QFETCH(int, cores);
    QFETCH(int, running);
    QFETCH(int, threads);
    QCOMPARE(tovalin::core::vips_threads(cores, running), threads);
}

void TestImages::decoded_bytes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("max_w");
    QTest::addColumn<qint64>("bytes");
    // Three bands are still counted at four bytes a pixel, here 1,920,000 bytes.
    QTest::newRow("jpeg at full size") << u"jpg"_s << 800 << 600 << 0 << qint64(800 * 600 * 4);
    // A JPEG decoder can hand out a half, a quarter or an eighth. The smallest step that still
    // covers the wanted width is used: for 300 that is 400, as a quarter would give only 200.
    QTest::newRow("jpeg halved by its decoder") << u"jpg"_s << 800 << 600 << 300 << qint64(400 * 300 * 4);
    QTest::newRow("jpeg quartered by its decoder") << u"jpg"_s << 800 << 600 << 200 << qint64(200 * 150 * 4);
    // The decoder rounds partial pixels up: 801 / 8 = 100.1 gives 101, and 601 / 8 = 75.1 gives
    // 76.
    QTest::newRow("jpeg eighth rounds up") << u"jpg"_s << 801 << 601 << 100 << qint64(101 * 76 * 4);
    // The width limit applies to the upright picture, 800 wide: a quarter gives 200, enough for
    // 150, while an eighth would give 100.
    QTest::newRow("jpeg stored sideways") << u"sideways"_s << 800 << 600 << 150 << qint64(200 * 150 * 4);
    QTest::newRow("cut-short jpeg: its header is whole") << u"cut"_s << 800 << 600 << 0 << qint64(800 * 600 * 4);
    // PNG has no such steps, so the width limit saves nothing while decoding.
    QTest::newRow("png is decoded whole") << u"png"_s << 300 << 200 << 100 << qint64(300 * 200 * 4);
    // Four bands of two bytes each make 8 bytes a pixel.
    QTest::newRow("16-bit png with alpha") << u"png16"_s << 300 << 200 << 0 << qint64(300 * 200 * 8);
    QTest::newRow("grey png counts four bytes") << u"grey"_s << 300 << 200 << 0 << qint64(300 * 200 * 4);
    QTest::newRow("bmp through qt") << u"bmp"_s << 30 << 20 << 0 << qint64(30 * 20 * 4);
    // -1 stands for a size that cannot be told, the value that may_start() and batch_workers()
    // take as unknown.
    QTest::newRow("not a picture") << u"text"_s << 0 << 0 << 0 << qint64(-1);
    QTest::newRow("missing file") << u"missing"_s << 0 << 0 << 0 << qint64(-1);
}

// The pixels a file will hold are told by its header alone, at the size its
// decoder gives them.
void TestImages::decoded_bytes()
{
    QFETCH(QString, kind);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, max_w);
    QFETCH(qint64, bytes);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    fs::path src = root / "a.jpg";
    if (kind == u"jpg"_s || kind == u"cut"_s) {
        VImage::black(w, h, VImage::option()->set("bands", 3)).write_to_file(src.string().c_str());
        if (kind == u"cut"_s) {
            const std::string whole = slurp(src);
            // Three fifths of the file still hold the whole header, which is all that the size
            // needs.
            spit(src, whole.substr(0, whole.size() * 3 / 5));
        }
    } else if (kind == u"sideways"_s) {
        // Stored 600 wide, turned upright to 800 × 600 by its tag.
        write_photo(src, VImage::black(h, w, VImage::option()->set("bands", 3)), 6);
    } else if (kind == u"png"_s || kind == u"png16"_s || kind == u"grey"_s) {
        src = root / "a.png";
        VImage img = kind == u"grey"_s ? VImage::black(w, h) : VImage::black(w, h, VImage::option()->set("bands", kind == u"png"_s ? 3 : 4));
        // The cast and the RGB16 tag make the saver write 16 bits a sample; otherwise the picture
        // stays at 8.
        if (kind == u"png16"_s)
            img = img.cast(VIPS_FORMAT_USHORT).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
        else
            img = img.cast(VIPS_FORMAT_UCHAR);
        img.write_to_file(src.string().c_str());
    } else if (kind == u"bmp"_s) {
        src = root / "a.bmp";
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(to_qstring(src), "BMP"));
    } else if (kind == u"text"_s) {
        spit(src, "not a picture at all");
    } else {
        // A path where nothing was ever written.
        src = root / "nothing.jpg";
    }
    ImageOptions opt;
    opt.max_w = max_w;
    QCOMPARE(tovalin::core::decoded_bytes(src, opt), bytes);
}

namespace {

// Pictures of several sizes and formats, one of them broken, for a batch.
std::vector<fs::path> batch_sources(const fs::path& root)
{
    fs::create_directories(root);
    std::vector<fs::path> files;
    // The pair of zeros marks the broken file, the fourth in the list. Mixed sizes make the
    // pictures finish at different times, so results that came in order of completion would be
    // noticed.
    const int sizes[][2] = {{900, 700}, {320, 240}, {1200, 500}, {0, 0}, {640, 640}, {500, 900}, {700, 300}};
    for (int i = 0; i < int(std::size(sizes)); ++i) {
        const int w = sizes[i][0], h = sizes[i][1];
        // Even numbers are JPEGs and odd ones PNGs: j0.jpg, p1.png, j2.jpg, and p3.png for the
        // broken one.
        const fs::path f = root / ((i % 2 ? "p" : "j") + std::to_string(i) + (i % 2 ? ".png" : ".jpg"));
        if (w == 0)
            spit(f, "this is no picture");
        else
            noise_band(w, h).bandjoin({noise_band(w, h), noise_band(w, h)}).write_to_file(f.string().c_str());
        files.push_back(f);
    }
    return files;
}

}  // namespace

void TestImages::batch_in_list_order_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("budget");
    QTest::newRow("one core") << 1 << BATCH_BUDGET;
    QTest::newRow("two cores") << 2 << BATCH_BUDGET;
    QTest::newRow("eight cores") << 8 << BATCH_BUDGET;
    // No picture fits into one byte, so each starts only when nothing else is running: many
    // workers, yet one file at a time.
    QTest::newRow("sixteen cores, room for one picture") << 16 << qint64(1);
    // 3,276,800 bytes: some of the pictures fit side by side and others have to wait, so the
    // workers really queue for room.
    QTest::newRow("eight cores, room for two small pictures") << 8 << qint64(2 * 640 * 640 * 4);
}

// However many workers run, the batch writes the same files as one after
// another would, and reports them and its progress in list order.
void TestImages::batch_in_list_order()
{
    QFETCH(int, cores);
    QFETCH(qint64, budget);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    const std::vector<fs::path> files = batch_sources(root / "in");
    ImageOptions opt;
    opt.fmt = u"jpg"_s;
    opt.max_w = 400;

    // One after another, as the reference.
    std::vector<ImageResult> one_by_one;
    // A file that fails is left out, as in the batch's own list of good results, so the two lists
    // can be compared index by index.
    for (const fs::path& f : files) {
        try {
            one_by_one.push_back(process_image(f, root / "ref", opt));
        } catch (const std::exception&) {
        }
    }
    // Exactly one of the sources is broken; more failures would mean that the reference itself is
    // wrong.
    QCOMPARE(int(one_by_one.size()), int(files.size()) - 1);

    const fs::path out = root / "out";
    std::vector<int> counts;
    std::vector<int> totals;
    std::mutex counts_lock;
    const ImageBatch batch = run_image_batch(files, std::vector<fs::path>(files.size(), out), opt,
                                             [&](int done, int total) {
                                                 // The call may come from a worker's thread, so both
                                                 // lists are filled under a lock.
                                                 std::lock_guard guard(counts_lock);
                                                 counts.push_back(done);
                                                 totals.push_back(total);
                                             },
                                             BatchLimits{cores, budget});
    QVERIFY(!batch.stopped);
    QCOMPARE(batch.total, int(files.size()));
    std::vector<int> expected(files.size());
    // Progress has to read 1, 2, 3 up to 7, with no step skipped, repeated or out of turn, and the
    // broken file counts as a step too.
    std::iota(expected.begin(), expected.end(), 1);
    QCOMPARE(counts, expected);
    QCOMPARE(totals, std::vector<int>(files.size(), int(files.size())));
    QCOMPARE(int(batch.failed.size()), 1);
    QCOMPARE(to_qstring(batch.failed[0].first.filename()), u"p3.png"_s);
    QCOMPARE(batch.ok.size(), one_by_one.size());
    for (size_t i = 0; i < one_by_one.size(); ++i) {
        QCOMPARE(batch.ok[i].src, one_by_one[i].src);
        QCOMPARE(to_qstring(batch.ok[i].dst.filename()), to_qstring(one_by_one[i].dst.filename()));
        QCOMPARE(batch.ok[i].size, one_by_one[i].size);
        // Byte for byte: neither the number of workers nor the threads libvips gets may change
        // what is written.
        QVERIFY2(slurp(batch.ok[i].dst) == slurp(one_by_one[i].dst), qPrintable(to_qstring(batch.ok[i].dst)));
    }
    // One file per good result, so no temporary file is left in the folder.
    QCOMPARE(int(std::distance(fs::directory_iterator(out), fs::directory_iterator())), int(one_by_one.size()));
}

void TestImages::batch_stops_at_the_gate_data()
{
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("most");  // outputs at most: the two before the stop and those already started
    // Two files are done when the stop comes, and at most one more is running, as there is room
    // for one. With room for all, the other three of the four workers may each be inside a file: 2
    // + 3 = 5.
    QTest::newRow("four workers, room for one picture") << 4 << qint64(1) << 3;
    QTest::newRow("four workers, room for all") << 4 << BATCH_BUDGET << 5;
    // The only worker is the one that reports the second file, so it hears the stop before it can
    // take a third.
    QTest::newRow("one worker") << 1 << BATCH_BUDGET << 2;
}

// Asked to stop, workers waiting for room leave without starting their
// files: the batch ends with whole outputs only, in list order, and says
// it stopped.
void TestImages::batch_stops_at_the_gate()
{
    QFETCH(int, cores);
    QFETCH(qint64, budget);
    QFETCH(int, most);
    QTemporaryDir dir;
    const fs::path root = to_path(dir.path());
    std::vector<fs::path> files;
    for (int i = 0; i < 12; ++i) {
        // Numbers from 10 to 21 have two digits each, so the order of the names is the order of
        // the list; the check at the end relies on it.
        files.push_back(root / ("n" + std::to_string(10 + i) + ".png"));
        noise_band(600, 400).write_to_file(files.back().string().c_str());
    }
    std::atomic<bool> stop{false};
    int reported = 0;
    const ImageBatch batch = run_image_batch(files, std::vector<fs::path>(files.size(), root / "out"), ImageOptions{},
                                             Progress(
                                                 [&](int done, int) {
                                                     reported = done;
                                                     // The stop is asked from within the report of the
                                                     // second file, so it comes at a known moment however
                                                     // fast the machine is.
                                                     if (done == 2)
                                                         stop = true;
                                                 },
                                                 &stop),
                                             BatchLimits{cores, budget});
    QVERIFY(batch.stopped);
    // Files that were never started are not failures and must not be listed as such.
    QVERIFY(batch.failed.empty());
    // The two reported before the stop have to be there, and fewer than all twelve, as otherwise
    // the stop had no effect.
    QVERIFY2(batch.ok.size() >= 2 && batch.ok.size() < files.size(), qPrintable(QString::number(batch.ok.size())));
    // A worker that had not started its file when the stop came never does.
    QVERIFY2(int(batch.ok.size()) <= most, qPrintable(QString::number(batch.ok.size())));
    QVERIFY(reported >= int(batch.ok.size()));
    // Results may have gaps after a stop, but each one still comes after those before it in the
    // list.
    for (size_t i = 1; i < batch.ok.size(); ++i)
        QVERIFY(to_qstring(batch.ok[i - 1].src.filename()) < to_qstring(batch.ok[i].src.filename()));
    // A file cut off by the stop would not have the size its result tells.
    for (const ImageResult& r : batch.ok)
        QCOMPARE(qint64(fs::file_size(r.dst)), r.after);
    // What lies in the folder is exactly what was reported: no output without a result, and no
    // temporary file.
    QCOMPARE(int(std::distance(fs::directory_iterator(root / "out"), fs::directory_iterator())), int(batch.ok.size()));
}

// No window system is needed: QImage and QColor work under a plain QCoreApplication, so the tests
// also run on a machine without a display.
QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
