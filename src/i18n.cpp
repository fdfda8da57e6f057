/*
 * Keeps the program's texts in one table, a row for each key and a column for each language, and
 * hands them out by key. set_lang picks the column that tr and trn read from then on; both find
 * the row, and fill puts the caller's values in place of the {name} marks. Before filling, trn
 * cuts the text at its bars and takes the form that plural_form gives for the count. tr_in reads a
 * column by language code and leaves the current language alone. A key without a row comes back as
 * the text itself, so a lookup still gives something to show.
 */
#include "i18n.h"

#include <algorithm>
#include <array>
#include <map>

using namespace Qt::StringLiterals;

namespace tovalin {

namespace {

// Columns: Arabic, English, French.
using Row = std::array<QString, 3>;

// The map is a static inside a function, so it is built at the first call, and a static
// initialiser in another source file can ask for a text without meeting a table that is not built
// yet. The language guarantees that threads arriving together build it only once. The keys are
// string_views on literals, which last as long as the program; a key taken from a temporary string
// would be left pointing at memory that is gone.
const std::map<std::string_view, Row>& table()
{
    // The column is picked by position, so each row must give its texts in the order of Row; a row
    // with only two texts still compiles and leaves French empty. Bars separate plural forms, in
    // the order of plural_form's results: six for Arabic, two for English and French. In
    // window_usage the bars belong to the text, so that row has to be read with tr, as trn would
    // cut it into pieces. Placeholder names stay the same in every language, because fill compares
    // them with the names the caller passes.
    static const std::map<std::string_view, Row> rows = {
    {"title", {u"توفالين"_s, u"Tovalin"_s, u"Tovalin"_s}},
    {"tab_images", {u"ضغط وتحويل الصور"_s, u"Images"_s, u"Images"_s}},
    {"tab_merge", {u"دمج PDF"_s, u"Merge PDF"_s, u"Fusionner PDF"_s}},
    {"tab_split", {u"تقسيم PDF"_s, u"Split PDF"_s, u"Diviser PDF"_s}},
    {"tab_pages", {u"تنظيم الصفحات"_s, u"Pages"_s, u"Pages"_s}},
    {"tab_convert", {u"تحويل"_s, u"Convert"_s, u"Convertir"_s}},
    {"tab_compress", {u"ضغط PDF"_s, u"Compress PDF"_s, u"Compresser un PDF"_s}},
    {"tab_stamp", {u"ترقيم وختم"_s, u"Stamp"_s, u"Tampon"_s}},
    {"stamp_kind", {u"ما يُكتب"_s, u"What to write"_s, u"Quoi écrire"_s}},
    {"stamp_numbers", {u"أرقام الصفحات"_s, u"Page numbers"_s, u"Numéros de page"_s}},
    {"stamp_text_kind", {u"نص ختم"_s, u"Text stamp"_s, u"Tampon de texte"_s}},
    {"stamp_format", {u"صيغة الترقيم"_s, u"Number format"_s, u"Format des numéros"_s}},
    {"stamp_format_default", {u"صفحة {n} من {total}"_s, u"Page {n} of {total}"_s, u"Page {n} sur {total}"_s}},
    {"stamp_text", {u"النص"_s, u"Text"_s, u"Texte"_s}},
    {"stamp_text_default", {u"نسخة"_s, u"Copy"_s, u"Copie"_s}},
    {"stamp_digits", {u"الأرقام"_s, u"Digits"_s, u"Chiffres"_s}},
    {"digits_western", {u"0123456789"_s, u"0123456789"_s, u"0123456789"_s}},
    {"digits_arabic", {u"٠١٢٣٤٥٦٧٨٩"_s, u"٠١٢٣٤٥٦٧٨٩ (Arabic-Indic)"_s, u"٠١٢٣٤٥٦٧٨٩ (arabes orientaux)"_s}},
    {"stamp_first", {u"رقم أول صفحة مرقمة"_s, u"First number"_s, u"Premier numéro"_s}},
    {"stamp_pages", {u"الصفحات (فارغ: الكل)"_s, u"Pages (empty: all)"_s, u"Pages (vide : toutes)"_s}},
    {"stamp_position", {u"الموضع"_s, u"Position"_s, u"Position"_s}},
    {"pos_top_start", {u"أعلى، في بداية السطر"_s, u"Top, where the line starts"_s, u"En haut, au début de la ligne"_s}},
    {"pos_top_centre", {u"أعلى، في الوسط"_s, u"Top, centred"_s, u"En haut, au centre"_s}},
    {"pos_top_end", {u"أعلى، في نهاية السطر"_s, u"Top, where the line ends"_s, u"En haut, à la fin de la ligne"_s}},
    {"pos_bottom_start", {u"أسفل، في بداية السطر"_s, u"Bottom, where the line starts"_s, u"En bas, au début de la ligne"_s}},
    {"pos_bottom_centre", {u"أسفل، في الوسط"_s, u"Bottom, centred"_s, u"En bas, au centre"_s}},
    {"pos_bottom_end", {u"أسفل، في نهاية السطر"_s, u"Bottom, where the line ends"_s, u"En bas, à la fin de la ligne"_s}},
    {"pos_middle", {u"وسط الصفحة"_s, u"Middle of the page"_s, u"Milieu de la page"_s}},
    {"stamp_margin", {u"الهامش (نقطة)"_s, u"Margin (pt)"_s, u"Marge (pt)"_s}},
    {"stamp_size", {u"حجم الخط (نقطة)"_s, u"Font size (pt)"_s, u"Taille du texte (pt)"_s}},
    {"stamp_colour", {u"اللون"_s, u"Colour"_s, u"Couleur"_s}},
    {"stamp_colour_choose", {u"اللون..."_s, u"Colour..."_s, u"Couleur..."_s}},
    {"stamp_opacity", {u"العتامة"_s, u"Opacity"_s, u"Opacité"_s}},
    {"stamp_rotation", {u"الدوران"_s, u"Rotation"_s, u"Rotation"_s}},
    {"stamp_behind", {u"خلف محتوى الصفحة"_s, u"Behind the page content"_s, u"Derrière le contenu de la page"_s}},
    {"stamp_preview", {u"معاينة أول صفحة مختومة"_s, u"Preview of the first stamped page"_s, u"Aperçu de la première page tamponnée"_s}},
    {"stamp_no_preview", {u"اختر ملف PDF لرؤية المعاينة."_s, u"Choose a PDF to see the preview."_s, u"Choisissez un PDF pour voir l'aperçu."_s}},
    {"tab_arrange", {u"ترتيب الصفحات"_s, u"Arrange"_s, u"Organiser"_s}},
    {"arrange_grid", {u"الصفحات المراد ترتيبها"_s, u"Pages to arrange"_s, u"Pages à organiser"_s}},
    {"arrange_blank", {u"فارغة"_s, u"Blank"_s, u"Vierge"_s}},
    {"arrange_blank_page", {u"صفحة فارغة"_s, u"Blank page"_s, u"Page vierge"_s}},
    {"page_of", {u"صفحة {n} من {d}"_s, u"Page {n} of {d}"_s, u"Page {n} de {d}"_s}},
    {"arrange_edit", {u"تحرير"_s, u"Edit"_s, u"Édition"_s}},
    {"arrange_zoom", {u"حجم الصفحات المصغرة"_s, u"Thumbnail size"_s, u"Taille des vignettes"_s}},
    {"act_undo", {u"تراجع"_s, u"Undo"_s, u"Annuler"_s}},
    {"act_redo", {u"إعادة"_s, u"Redo"_s, u"Rétablir"_s}},
    {"act_cut", {u"قص"_s, u"Cut"_s, u"Couper"_s}},
    {"act_copy", {u"نسخ"_s, u"Copy"_s, u"Copier"_s}},
    {"act_paste", {u"لصق"_s, u"Paste"_s, u"Coller"_s}},
    {"act_delete", {u"حذف"_s, u"Delete"_s, u"Supprimer"_s}},
    {"act_rotate_left", {u"تدوير لليسار"_s, u"Rotate left"_s, u"Pivoter à gauche"_s}},
    {"act_rotate_right", {u"تدوير لليمين"_s, u"Rotate right"_s, u"Pivoter à droite"_s}},
    {"act_duplicate", {u"تكرار"_s, u"Duplicate"_s, u"Dupliquer"_s}},
    {"act_blank_before", {u"صفحة فارغة قبل"_s, u"Blank page before"_s, u"Page vierge avant"_s}},
    {"act_blank_after", {u"صفحة فارغة بعد"_s, u"Blank page after"_s, u"Page vierge après"_s}},
    {"act_select_all", {u"تحديد الكل"_s, u"Select all"_s, u"Tout sélectionner"_s}},
    {"act_view", {u"عرض الصفحة مكبرة"_s, u"Show page large"_s, u"Afficher la page en grand"_s}},
    {"act_zoom_in", {u"تكبير"_s, u"Zoom in"_s, u"Agrandir"_s}},
    {"act_zoom_out", {u"تصغير"_s, u"Zoom out"_s, u"Réduire"_s}},
    {"arrange_interleave", {u"دمج الوجهين..."_s, u"Interleave..."_s, u"Entrelacer..."_s}},
    {"arrange_fronts", {u"الوجوه الأمامية"_s, u"Fronts"_s, u"Recto"_s}},
    {"arrange_backs", {u"الوجوه الخلفية"_s, u"Backs"_s, u"Verso"_s}},
    {"arrange_reverse", {u"الوجوه الخلفية بترتيب معكوس"_s, u"Backs in reverse order"_s, u"Versos en ordre inverse"_s}},
    {"arrange_need_two", {u"أضف ملفين أولاً: الوجوه الأمامية والوجوه الخلفية."_s, u"Add two files first: the fronts and the backs."_s, u"Ajoutez d'abord deux fichiers : les rectos et les versos."_s}},
    {"arrange_find_blank", {u"البحث عن الصفحات الفارغة"_s, u"Find blank pages"_s, u"Trouver les pages vierges"_s}},
    {"arrange_threshold", {u"فارغة إن قل الحبر عن (%)"_s, u"Blank below ink (%)"_s, u"Vierge sous encre (%)"_s}},
    {"arrange_no_blank", {u"لم توجد صفحات فارغة."_s, u"No blank pages found."_s, u"Aucune page vierge trouvée."_s}},
    {"arrange_blank_found", {u"لم توجد صفحات فارغة.|وُجدت صفحة فارغة واحدة وحُدِّدت: اضغط Delete لحذفها.|وُجدت صفحتان فارغتان وحُدِّدتا: اضغط Delete لحذفهما.|وُجدت {n} صفحات فارغة وحُدِّدت: اضغط Delete لحذفها.|وُجدت {n} صفحة فارغة وحُدِّدت: اضغط Delete لحذفها.|وُجدت {n} صفحة فارغة وحُدِّدت: اضغط Delete لحذفها."_s,
                             u"{n} blank page found and selected: press Delete to remove it.|{n} blank pages found and selected: press Delete to remove them."_s,
                             u"{n} page vierge trouvée et sélectionnée : appuyez sur Suppr pour la retirer.|{n} pages vierges trouvées et sélectionnées : appuyez sur Suppr pour les retirer."_s}},
    {"arrange_save", {u"حفظ"_s, u"Save"_s, u"Enregistrer"_s}},
    {"arrange_save_selection", {u"حفظ المحدد باسم..."_s, u"Save selection as..."_s, u"Enregistrer la sélection sous..."_s}},
    {"arrange_need_selection", {u"حدد صفحات أولاً."_s, u"Select some pages first."_s, u"Sélectionnez d'abord des pages."_s}},
    {"dark", {u"داكن"_s, u"Dark"_s, u"Sombre"_s}},
    {"light", {u"فاتح"_s, u"Light"_s, u"Clair"_s}},
    {"about", {u"عن المبرمج"_s, u"About the developer"_s, u"À propos du développeur"_s}},
    {"dev_free", {u"برامج مجانية، بدون إعلانات ولا تتبع"_s, u"Free programs, no ads, no tracking"_s, u"Logiciels gratuits, sans publicité ni suivi"_s}},
    {"dev_site", {u"الموقع الرسمي"_s, u"Official website"_s, u"Site officiel"_s}},
    {"dev_apps", {u"كل برامج أورفيسا (تحميل مجاني)"_s, u"All Orvessa programs (free download)"_s, u"Tous les logiciels Orvessa (gratuits)"_s}},
    {"dev_fb", {u"صفحة فيسبوك"_s, u"Facebook page"_s, u"Page Facebook"_s}},
    {"dev_version", {u"الإصدار {v}"_s, u"Version {v}"_s, u"Version {v}"_s}},
    {"about_text", {u"برنامج محمول (بدون تثبيت) لضغط وتحويل الصور وأدوات PDF. كل الشغل على جهازك ولا يتم رفع أي ملف."_s, u"A portable program (no install) for image compression/conversion and PDF tools. Everything runs on your PC; no file is uploaded."_s, u"Programme portable (sans installation) pour compresser/convertir les images et gérer les PDF. Tout se passe sur votre PC ; aucun fichier n'est envoyé."_s}},
    {"drop_hint", {u"اسحب الملفات هنا"_s, u"Drop files here"_s, u"Déposez les fichiers ici"_s}},
    {"add_files", {u"إضافة ملفات..."_s, u"Add files..."_s, u"Ajouter des fichiers..."_s}},
    {"add_folder", {u"إضافة مجلد..."_s, u"Add folder..."_s, u"Ajouter un dossier..."_s}},
    {"remove", {u"حذف المحدد"_s, u"Remove selected"_s, u"Retirer la sélection"_s}},
    {"clear", {u"مسح الكل"_s, u"Clear all"_s, u"Tout effacer"_s}},
    {"up", {u"↑ أعلى"_s, u"↑ Up"_s, u"↑ Haut"_s}},
    {"down", {u"↓ أسفل"_s, u"↓ Down"_s, u"↓ Bas"_s}},
    {"same_folder", {u"نفس مجلد كل ملف (جنب الأصل)"_s, u"Next to each original"_s, u"À côté de chaque original"_s}},
    {"browse", {u"استعراض..."_s, u"Browse..."_s, u"Parcourir..."_s}},
    {"output_folder", {u"مجلد الحفظ"_s, u"Save to"_s, u"Enregistrer dans"_s}},
    {"choose_pdf", {u"اختر ملف PDF..."_s, u"Choose a PDF..."_s, u"Choisir un PDF..."_s}},
    {"pages_n", {u"لا صفحات|صفحة واحدة|صفحتان|{n} صفحات|{n} صفحة|{n} صفحة"_s, u"{n} page|{n} pages"_s, u"{n} page|{n} pages"_s}},
    {"start", {u"ابدأ"_s, u"Start"_s, u"Démarrer"_s}},
    {"page_n", {u"صفحة {n}"_s, u"Page {n}"_s, u"Page {n}"_s}},
    {"page_strip", {u"صفحات الملف"_s, u"Pages of the PDF"_s, u"Pages du PDF"_s}},
    {"stop", {u"إيقاف"_s, u"Stop"_s, u"Arrêter"_s}},
    {"stopped", {u"تم الإيقاف: تم إنشاء {n} من {total} ملف|تم الإيقاف: تم إنشاء {n} من ملف واحد|تم الإيقاف: تم إنشاء {n} من ملفين|تم الإيقاف: تم إنشاء {n} من {total} ملفات|تم الإيقاف: تم إنشاء {n} من {total} ملفًا|تم الإيقاف: تم إنشاء {n} من {total} ملف"_s, u"Stopped: {n} of {total} file written|Stopped: {n} of {total} files written"_s, u"Arrêté : {n} fichier sur {total} écrit|Arrêté : {n} fichiers sur {total} écrits"_s}},
    {"quit_running", {u"لم تنته العملية الجارية بعد. هل تريد إيقافها وإغلاق البرنامج؟ الملفات التي اكتملت ستبقى."_s, u"A job is still running. Stop it and close? The files already completed stay."_s, u"Une tâche est en cours. L'arrêter et fermer ? Les fichiers déjà terminés sont conservés."_s}},
    {"stopped_nothing", {u"تم الإيقاف: لم يُكتب أي ملف"_s, u"Stopped: no file written"_s, u"Arrêté : aucun fichier écrit"_s}},
    {"stopped_measuring", {u"تم الإيقاف قبل فحص كل الصفحات: لم يُكتب شيء"_s, u"Stopped before every page was measured: nothing written"_s, u"Arrêté avant d'avoir mesuré toutes les pages : rien n'a été écrit"_s}},
    {"stop_quit", {u"إيقاف وإغلاق"_s, u"Stop and close"_s, u"Arrêter et fermer"_s}},
    {"keep_working", {u"متابعة العمل"_s, u"Keep working"_s, u"Continuer"_s}},
    {"open_result", {u"فتح مكان الناتج"_s, u"Open result folder"_s, u"Ouvrir le dossier"_s}},
    {"working", {u"جاري الشغل... {a}/{b}"_s, u"Working... {a}/{b}"_s, u"Traitement... {a}/{b}"_s}},
    {"working_page", {u"جاري الشغل... {a}/{b} (صفحة {page})"_s, u"Working... {a}/{b} (page {page})"_s, u"Traitement... {a}/{b} (page {page})"_s}},
    {"err_password", {u"الملف محمي بكلمة سر: {d}"_s, u"Password required: {d}"_s, u"Mot de passe requis : {d}"_s}},
    {"err_wrong_password", {u"كلمة السر غير صحيحة للملف: {d}"_s, u"Wrong password for {d}"_s, u"Mot de passe incorrect pour {d}"_s}},
    {"err_name", {u"اسم ملف الناتج لا يمكن أن يحتوي على مجلد: {d}"_s, u"The output file name cannot contain a folder: {d}"_s, u"Le nom du fichier de sortie ne peut pas contenir de dossier : {d}"_s}},
    {"saved_in", {u"في المجلد: {d}"_s, u"In the folder: {d}"_s, u"Dans le dossier : {d}"_s}},
    {"file_list", {u"قائمة الملفات"_s, u"File list"_s, u"Liste des fichiers"_s}},
    {"progress", {u"التقدم"_s, u"Progress"_s, u"Progression"_s}},
    {"language", {u"اللغة"_s, u"Language"_s, u"Langue"_s}},
    {"theme", {u"المظهر"_s, u"Theme"_s, u"Thème"_s}},
    {"logo", {u"شعار {p}"_s, u"{p} logo"_s, u"Logo {p}"_s}},
    {"err_broken", {u"الملف {n} تالف أو ليس ملف PDF يمكن قراءته."_s, u"The file {n} is damaged or is not a PDF this program can read."_s, u"Le fichier {n} est endommagé ou n'est pas un PDF que ce programme sait lire."_s}},
    {"err_crashed", {u"توقّف محرك رسم الصفحات أثناء رسم الصفحات التالية فلم تُكتب: {d}"_s, u"The page renderer stopped while drawing these pages, which were not written: {d}"_s, u"Le moteur de rendu s'est arrêté en dessinant ces pages, qui n'ont pas été écrites : {d}"_s}},
    {"err_range", {u"نطاق صفحات غير صحيح: {d}"_s, u"Invalid page range: {d}"_s, u"Plage de pages invalide : {d}"_s}},
    {"err_empty", {u"لا يوجد ما يمكن إنشاؤه (أو حذف كل الصفحات)."_s, u"Nothing to create (or all pages would be deleted)."_s, u"Rien à créer (ou toutes les pages seraient supprimées)."_s}},
    {"err_disk_full", {u"لا توجد مساحة كافية على القرص لكتابة {n}"_s, u"Not enough space on the disk for {n}"_s, u"Pas assez d'espace sur le disque pour {n}"_s}},
    {"err_too_large", {u"القرص لا يقبل ملفًا بحجم {n}"_s, u"The disk cannot hold a file as large as {n}"_s, u"Le disque ne peut pas contenir un fichier aussi gros que {n}"_s}},
    {"err_unreadable", {u"تعذّرت قراءة {n}: {d}"_s, u"Cannot read {n}: {d}"_s, u"Impossible de lire {n} : {d}"_s}},
    {"picture_left_out", {u"تُركت الصورة {n} خارج الملف: {d}"_s, u"{n} was left out of the file: {d}"_s, u"{n} a été laissé hors du fichier : {d}"_s}},
    {"err_unconvertible", {u"تعذّر تحويل {n}: {d}"_s, u"Cannot convert {n}: {d}"_s, u"Impossible de convertir {n} : {d}"_s}},
    {"err_unwritable", {u"تعذّرت الكتابة في {n}: {d}"_s, u"Cannot write {n}: {d}"_s, u"Impossible d'écrire {n} : {d}"_s}},
    {"err_folder", {u"تعذّر إنشاء المجلد {n}: {d}"_s, u"Cannot create the folder {n}: {d}"_s, u"Impossible de créer le dossier {n} : {d}"_s}},
    {"written_before", {u"الملفات التي اكتملت قبل ذلك باقية: {n}"_s, u"Files completed before this stay: {n}"_s, u"Les fichiers terminés avant restent : {n}"_s}},
    {"settings_reset", {u"تعذّرت قراءة ملف الإعدادات، فاستُعملت الإعدادات الافتراضية. حُفظ الملف القديم باسم {d}."_s, u"The settings file could not be read, so the defaults are in use. The old file was kept as {d}."_s, u"Le fichier de réglages était illisible : les réglages par défaut sont utilisés. L'ancien fichier a été gardé sous le nom {d}."_s}},
    // {d}: the folder, or the file, isolated.
    {"settings_read_only", {u"لا يمكن الكتابة في المجلد {d}: الإعدادات التي فيه مستعملة، لكن ما تغيّره منها لن يبقى إلا حتى إغلاق توفالين."_s, u"The folder {d} cannot be written: the settings in it are in use, but changes to them last only until Tovalin closes."_s, u"Le dossier {d} n'est pas modifiable : ses réglages sont utilisés, mais leurs changements ne dureront que jusqu'à la fermeture de Tovalin."_s}},
    {"settings_unread", {u"تعذّرت قراءة ملف الإعدادات {d}، فتُرك كما هو واستُعملت الإعدادات الافتراضية، وما تغيّره منها لن يبقى إلا حتى إغلاق توفالين."_s, u"The settings file {d} could not be read and was left as it is: the defaults are in use, and changes to them last only until Tovalin closes."_s, u"Le fichier de réglages {d} était illisible et a été laissé tel quel : les réglages par défaut sont utilisés, et leurs changements ne dureront que jusqu'à la fermeture de Tovalin."_s}},
    {"not_protected", {u"الناتج غير محمي بكلمة سر."_s, u"The output is not password-protected."_s, u"Le fichier produit n'est pas protégé par mot de passe."_s}},
    // {n}: a source's file name, isolated.
    {"signature_void", {u"توقيع الملف {n} لا ينطبق على الملف الجديد."_s, u"The signature of {n} no longer applies to the new file."_s, u"La signature de {n} ne vaut plus pour le nouveau fichier."_s}},
    {"signed_mark", {u"موقّع"_s, u"signed"_s, u"signé"_s}},
    {"mark_signed", {u"موقّع رقميًا: الملف الجديد لن يحمل التوقيع، فأي تغيير في الصفحات يبطله."_s, u"Digitally signed: the new file will not carry the signature, as any change to the pages voids it."_s, u"Signé numériquement : le nouveau fichier ne portera pas la signature, que toute modification des pages annule."_s}},
    {"note_scripts_dropped", {u"تُركت البرامج النصية وإجراء الفتح في {n}: لا يحتفظ الملف الجديد إلا بما في الملف الأول."_s, u"The scripts and opening action of {n} were left out: the new file keeps only those of the first file."_s, u"Les scripts et l'action d'ouverture de {n} ont été laissés de côté : le nouveau fichier ne garde que ceux du premier fichier."_s}},
    {"note_xfa_dropped", {u"لم يُنقل النموذج الديناميكي (XFA) للملف {n} إلى الملف الجديد: لا ينتقل إلا مع كل صفحات ملفه، ودون نموذج من ملف آخر."_s, u"The dynamic (XFA) form of {n} could not be carried into the new file: it goes only with all of its file's pages, and with no other file's form."_s, u"Le formulaire dynamique (XFA) de {n} n'a pas pu être repris dans le nouveau fichier : il ne suit que toutes les pages de son fichier, sans formulaire d'un autre fichier."_s}},
    {"note_repaired", {u"الملف {n} تالف: قُرئ بقدر ما أمكن إصلاحه، فراجع الملف الجديد."_s, u"{n} is damaged: it was read as far as it could be repaired, so check the new file."_s, u"{n} est endommagé : il a été lu dans la mesure où il a pu être réparé ; vérifiez le nouveau fichier."_s}},
    {"keep_password", {u"حماية الناتج بنفس كلمة السر"_s, u"Protect the output with the same password"_s, u"Protéger le fichier produit avec le même mot de passe"_s}},
    {"skipped_outputs", {u"تم تجاهل نواتج سابقة للبرنامج في المجلد: {n}"_s, u"Left out earlier results of this program in the folder: {n}"_s, u"Résultats précédents du programme laissés de côté dans le dossier : {n}"_s}},
    {"every_n", {u"عدد الصفحات في كل ملف"_s, u"Pages per file"_s, u"Pages par fichier"_s}},
    {"page_size", {u"حجم الصفحة"_s, u"Page size"_s, u"Taille de page"_s}},
    {"credits", {u"صُنع بمكتبات حرة: Qt و libvips و qpdf و nlohmann/json، وخطوط Noto."_s, u"Made with free libraries: Qt, libvips, qpdf and nlohmann/json, and the Noto fonts."_s, u"Réalisé avec des bibliothèques libres : Qt, libvips, qpdf et nlohmann/json, et les polices Noto."_s}},
    {"menu_generic", {u"أدوات الصور وملفات PDF"_s, u"PDF and image tools"_s, u"Outils PDF et images"_s}},
    {"menu_unsupported", {u"هذا النظام لا يضيف البرامج إلى قائمة التطبيقات بهذه الطريقة."_s, u"This system has no application menu that the program can add itself to."_s, u"Ce système n'a pas de menu d'applications auquel le programme peut s'ajouter."_s}},
    {"menu_failed", {u"تعذّرت الكتابة في مجلد قائمة التطبيقات: {d}"_s, u"Could not write to the application menu folder: {d}"_s, u"Impossible d'écrire dans le dossier du menu des applications : {d}"_s}},
    {"menu_added", {u"أُضيف توفالين إلى قائمة التطبيقات و«فتح باستخدام»."_s, u"Tovalin is now in the application menu and in \"Open with\"."_s, u"Tovalin figure maintenant dans le menu des applications et dans « Ouvrir avec »."_s}},
    {"menu_removed", {u"أُزيل توفالين من قائمة التطبيقات."_s, u"Tovalin was removed from the application menu."_s, u"Tovalin a été retiré du menu des applications."_s}},
    {"menu_offer", {u"أضف توفالين إلى قائمة التطبيقات لتفتح به ملفات PDF والصور من مدير الملفات؟"_s, u"Add Tovalin to the application menu, so that PDFs and photos open with it from the file manager?"_s, u"Ajouter Tovalin au menu des applications, pour ouvrir PDF et photos avec lui depuis le gestionnaire de fichiers ?"_s}},
    {"menu_add", {u"أضف إلى القائمة"_s, u"Add to menu"_s, u"Ajouter au menu"_s}},
    {"menu_not_now", {u"لا، شكرًا"_s, u"No, thanks"_s, u"Non merci"_s}},
    {"licences", {u"التراخيص"_s, u"Licences"_s, u"Licences"_s}},
    {"licence_own", {u"توفالين برنامج حر، ترخيصه رخصة جنو العمومية العامة، الإصدار 3 أو أحدث. يحمل مجلده المكتبات والخطوط التالية، كلٌّ بترخيصه:"_s, u"Tovalin is free software under the GNU General Public License, version 3 or later. Its folder carries the following libraries and fonts, each under its own licence:"_s, u"Tovalin est un logiciel libre sous la licence publique générale GNU, version 3 ou ultérieure. Son dossier contient les bibliothèques et polices suivantes, chacune sous sa propre licence :"_s}},
    {"licence", {u"الترخيص"_s, u"Licence"_s, u"Licence"_s}},
    {"licence_see_text", {u"انظر النص"_s, u"see the text"_s, u"voir le texte"_s}},
    {"licence_component", {u"المكوّن"_s, u"Component"_s, u"Composant"_s}},
    {"licence_version", {u"الإصدار"_s, u"Version"_s, u"Version"_s}},
    {"licence_text", {u"نص الترخيص"_s, u"Licence text"_s, u"Texte de la licence"_s}},
    {"licence_unpackaged", {u"هذه نسخة مبنية من المصدر: قائمة المكوّنات وتراخيصها تُجمع في مجلد licenses عند تجهيز المجلد المحمول."_s, u"This copy was built from source: the list of components and their licences is gathered into the licenses folder when the portable folder is made."_s, u"Cette copie a été compilée depuis les sources : la liste des composants et de leurs licences est réunie dans le dossier licenses lors de la création du dossier portable."_s}},
    {"open_not_found", {u"غير موجود: {f}"_s, u"Not found: {f}"_s, u"Introuvable : {f}"_s}},
    {"not_a_picture", {u"ليست صورة يقرؤها البرنامج: {f}"_s, u"Not a picture this program reads: {f}"_s, u"Pas une image que ce programme lit : {f}"_s}},
    {"open_not_supported", {u"ليس ملف PDF ولا صورة: {f}"_s, u"Neither a PDF nor an image: {f}"_s, u"Ni un PDF ni une image : {f}"_s}},
    {"window_usage", {u"{e}\nالاستعمال: tovalin [ملف...] | --add-to-menu | --remove-from-menu"_s, u"{e}\nUsage: tovalin [FILE...] | --add-to-menu | --remove-from-menu"_s, u"{e}\nUtilisation : tovalin [FICHIER...] | --add-to-menu | --remove-from-menu"_s}},
    {"close", {u"إغلاق"_s, u"Close"_s, u"Fermer"_s}},
    {"mark_locked", {u"محمي بكلمة سر: اكتبها في خانة كلمة السر."_s, u"Protected by a password: type it in the password field."_s, u"Protégé par un mot de passe : saisissez-le dans le champ du mot de passe."_s}},
    {"mark_unreadable", {u"تعذّرت قراءة هذا الملف: قد يكون تالفًا أو ليس PDF."_s, u"This file cannot be read: it may be damaged or not a PDF."_s, u"Ce fichier est illisible : il est peut-être endommagé ou n'est pas un PDF."_s}},
    {"busy", {u"جاري العمل…"_s, u"Working…"_s, u"Traitement…"_s}},
    {"locked_mark", {u"محمي"_s, u"locked"_s, u"protégé"_s}},
    {"unreadable_mark", {u"غير مقروء"_s, u"unreadable"_s, u"illisible"_s}},
    {"pages_example", {u"1-3,5,8-10"_s, u"1-3,5,8-"_s, u"1-3,5,8-"_s}},
    {"err_other", {u"حدث خطأ: {d}"_s, u"An error occurred: {d}"_s, u"Une erreur s'est produite : {d}"_s}},
    {"need_files", {u"أضف ملفات الأول."_s, u"Add files first."_s, u"Ajoutez d'abord des fichiers."_s}},
    {"need_pdf", {u"اختر ملف PDF الأول."_s, u"Choose a PDF first."_s, u"Choisissez d'abord un PDF."_s}},
    {"done_files", {u"لم يتم إنشاء أي ملف|تم إنشاء ملف واحد|تم إنشاء ملفين|تم إنشاء {n} ملفات|تم إنشاء {n} ملفًا|تم إنشاء {n} ملف"_s, u"{n} file created|{n} files created"_s, u"{n} fichier créé|{n} fichiers créés"_s}},
    // {pages}: the blank pages as a range text ("3,7,12-13"), isolated.
    {"blank_found", {u"لا صفحات فارغة من {total}: {pages}|صفحة فارغة واحدة من {total}: {pages}|صفحتان فارغتان من {total}: {pages}|{n} صفحات فارغة من {total}: {pages}|{n} صفحة فارغة من {total}: {pages}|{n} صفحة فارغة من {total}: {pages}"_s, u"{n} blank page of {total}: {pages}|{n} blank pages of {total}: {pages}"_s, u"{n} page blanche sur {total} : {pages}|{n} pages blanches sur {total} : {pages}"_s}},
    {"blank_none", {u"لا توجد صفحات في الملف.|الصفحة الوحيدة ليست فارغة.|لا توجد صفحة فارغة بين الصفحتين.|لا توجد صفحة فارغة بين {total} صفحات.|لا توجد صفحة فارغة بين {total} صفحة.|لا توجد صفحة فارغة بين {total} صفحة."_s, u"No blank page among {total} page.|No blank page among {total} pages."_s, u"Aucune page blanche parmi {total} page.|Aucune page blanche parmi {total} pages."_s}},
    {"stamp_done", {u"لم تُختم أي صفحة.|خُتمت صفحة واحدة.|خُتمت صفحتان.|خُتمت {n} صفحات.|خُتمت {n} صفحة.|خُتمت {n} صفحة."_s, u"{n} page stamped.|{n} pages stamped."_s, u"{n} page tamponnée.|{n} pages tamponnées."_s}},
    {"all_blank", {u"كل الصفحات فارغة: لن تبقى أي صفحة، فلم يتم إنشاء أي ملف."_s, u"Every page is blank: no page would remain, so nothing was written."_s, u"Toutes les pages sont blanches : il ne resterait aucune page, rien n'a été écrit."_s}},
    {"format", {u"الصيغة"_s, u"Format"_s, u"Format"_s}},
    {"password", {u"كلمة سر الملف (لو محمي)"_s, u"File password (if protected)"_s, u"Mot de passe (si protégé)"_s}},
    {"password_for", {u"كلمة سر الملف {n}:"_s, u"Password for {n}:"_s, u"Mot de passe de {n} :"_s}},
    {"stamp_enlarge", {u"تكبير المعاينة"_s, u"Enlarge"_s, u"Agrandir"_s}},
    {"stamp_enlarge_tip", {u"اعرض الصفحة المختومة بحجم كبير (أو انقر على المعاينة نقرًا مزدوجًا)."_s, u"Show the stamped page large (or double-click the preview)."_s, u"Afficher la page tamponnée en grand (ou double-cliquer sur l'aperçu)."_s}},
    {"stamp_drawing", {u"جارٍ رسم الصفحة…"_s, u"Drawing the page…"_s, u"Dessin de la page…"_s}},
    {"every_page", {u"كل الصفحات"_s, u"all pages"_s, u"toutes les pages"_s}},
    {"filter_images", {u"الصور ({p})"_s, u"Images ({p})"_s, u"Images ({p})"_s}},
    {"filter_pdf", {u"ملفات PDF ({p})"_s, u"PDF files ({p})"_s, u"Fichiers PDF ({p})"_s}},
    {"filter_pdf_images", {u"ملفات PDF والصور ({p})"_s, u"PDF files and images ({p})"_s, u"Fichiers PDF et images ({p})"_s}},
    {"pdf_name", {u"اسم ملف الناتج"_s, u"Output file name"_s, u"Nom du fichier de sortie"_s}},
    // {ex} is an example range, filled in isolated as left-to-right text so
    // that it keeps its order inside an Arabic sentence.
    {"pages_spec", {u"الصفحات (مثال {ex} أو الكل)"_s, u"Pages (e.g. {ex} or all)"_s, u"Pages (ex. {ex} ou tout)"_s}},
    {"op", {u"العملية"_s, u"Operation"_s, u"Opération"_s}},
    {"keep_fmt", {u"نفس الصيغة"_s, u"Keep format"_s, u"Garder le format"_s}},
    {"quality", {u"الجودة"_s, u"Quality"_s, u"Qualité"_s}},
    {"max_w", {u"أقصى عرض (بكسل، 0 = بدون)"_s, u"Max width (px, 0 = none)"_s, u"Largeur max (px, 0 = aucune)"_s}},
    {"max_h", {u"أقصى ارتفاع (بكسل، 0 = بدون)"_s, u"Max height (px, 0 = none)"_s, u"Hauteur max (px, 0 = aucune)"_s}},
    {"percent", {u"تصغير بنسبة % (0 = بدون)"_s, u"Scale % (0 = none)"_s, u"Échelle % (0 = aucune)"_s}},
    {"metadata", {u"بيانات الصورة"_s, u"Photo data"_s, u"Données de la photo"_s}},
    {"meta_remove", {u"إزالة الكل"_s, u"Remove all"_s, u"Tout supprimer"_s}},
    {"meta_location", {u"إزالة الموقع فقط"_s, u"Remove location only"_s, u"Supprimer seulement le lieu"_s}},
    {"meta_keep", {u"الإبقاء على الكل"_s, u"Keep all"_s, u"Tout garder"_s}},
    {"fmt_missing", {u"غير متاح: لا يحتوي هذا الإصدار من البرنامج على مُرمِّز {d}"_s, u"Not available: this copy of the program has no {d} encoder"_s, u"Indisponible : cette copie du programme n'a pas d'encodeur {d}"_s}},
    {"min_saving", {u"أدنى توفير (%)"_s, u"Minimum saving (%)"_s, u"Économie minimale (%)"_s}},
    {"keep_folders", {u"الحفاظ على المجلدات الفرعية في مجلد الحفظ"_s, u"Keep subfolders in the output folder"_s, u"Garder les sous-dossiers dans le dossier de sortie"_s}},
    {"keep_dates", {u"الإبقاء على تاريخ تعديل الأصل"_s, u"Keep the originals' modification dates"_s, u"Garder la date de modification des originaux"_s}},
    {"suffix", {u"إضافة لاسم الملف"_s, u"File name suffix"_s, u"Suffixe du nom"_s}},
    {"max_size", {u"أقصى حجم للملف (ك.ب، 0 = بدون)"_s, u"Largest file size (KB, 0 = none)"_s, u"Taille max du fichier (Ko, 0 = aucune)"_s}},
    {"max_size_png", {u"لا ينطبق حد الحجم على ملفات PNG."_s, u"The size limit does not apply to PNG output."_s, u"La taille max ne s'applique pas aux fichiers PNG."_s}},
    {"never_larger", {u"الإبقاء على الأصل إذا كانت النتيجة أكبر"_s, u"Keep the original when the result is larger"_s, u"Garder l'original si le résultat est plus lourd"_s}},
    {"done_images", {u"تم: لا صور، من {before} إلى {after} (توفير {pct}%)|تم: صورة واحدة، من {before} إلى {after} (توفير {pct}%)|تم: صورتان، من {before} إلى {after} (توفير {pct}%)|تم: {n} صور، من {before} إلى {after} (توفير {pct}%)|تم: {n} صورة، من {before} إلى {after} (توفير {pct}%)|تم: {n} صورة، من {before} إلى {after} (توفير {pct}%)"_s, u"Done: {n} image, {before} → {after} (saved {pct}%)|Done: {n} images, {before} → {after} (saved {pct}%)"_s, u"Terminé : {n} image, {before} → {after} (économie {pct} %)|Terminé : {n} images, {before} → {after} (économie {pct} %)"_s}},
    {"level", {u"المستوى"_s, u"Level"_s, u"Niveau"_s}},
    {"level_lossless", {u"بدون فقدان: نفس الشكل تمامًا، توفير أقل"_s, u"Lossless: looks exactly the same, saves less"_s, u"Sans perte : rendu identique, gain modéré"_s}},
    {"level_balanced", {u"متوازن: الصور بدقة 150 نقطة/بوصة، مناسب للشاشة والطباعة"_s, u"Balanced: pictures at 150 dpi, fine on screen and on paper"_s, u"Équilibré : images à 150 ppp, bien à l'écran et à l'impression"_s}},
    {"level_strong", {u"قوي: الصور بدقة 100 نقطة/بوصة، أصغر حجم للإرسال"_s, u"Strong: pictures at 100 dpi, smallest for sending"_s, u"Fort : images à 100 ppp, le plus léger pour l'envoi"_s}},
    {"done_images_grew", {u"تم: لا صور، من {before} إلى {after} (زاد الحجم {pct}%)|تم: صورة واحدة، من {before} إلى {after} (زاد الحجم {pct}%)|تم: صورتان، من {before} إلى {after} (زاد الحجم {pct}%)|تم: {n} صور، من {before} إلى {after} (زاد الحجم {pct}%)|تم: {n} صورة، من {before} إلى {after} (زاد الحجم {pct}%)|تم: {n} صورة، من {before} إلى {after} (زاد الحجم {pct}%)"_s, u"Done: {n} image, {before} → {after} (grew by {pct}%)|Done: {n} images, {before} → {after} (grew by {pct}%)"_s, u"Terminé : {n} image, {before} → {after} (taille augmentée de {pct} %)|Terminé : {n} images, {before} → {after} (taille augmentée de {pct} %)"_s}},
    {"no_pictures_in", {u"لا توجد صور في {d}"_s, u"No pictures found in {d}"_s, u"Aucune image trouvée dans {d}"_s}},
    {"cannot_read_folder", {u"تعذّرت قراءة المجلد {n}: {d}"_s, u"Cannot read the folder {n}: {d}"_s, u"Impossible de lire le dossier {n} : {d}"_s}},
    {"done_compress", {u"تم: من {before} إلى {after} (توفير {pct}%)"_s, u"Done: {before} → {after} (saved {pct}%)"_s, u"Terminé : {before} → {after} (économie {pct} %)"_s}},
    {"already_compact", {u"الملف مضغوط بالفعل ({size}): لا يمكن توفير 1% منه على الأقل، لم يتم إنشاء ملف جديد."_s, u"Already compact ({size}): no copy would save even 1%, nothing was written."_s, u"Déjà compact ({size}) : aucune copie ne gagnerait même 1 %, aucun fichier créé."_s}},
    {"compress_no_pictures", {u"لا توجد صور لتصغيرها، تم الضغط بدون أي فقد."_s, u"No pictures to reduce; compacted losslessly."_s, u"Aucune image à réduire ; compacté sans perte."_s}},
    {"target_missed", {u"لم يتم الوصول إلى الحجم المطلوب {target}: حتى مع الصور بدقة {dpi} نقطة في البوصة وجودة {q}، أصغر حجم هو {after}."_s, u"Target size {target} not reached: even with pictures at {dpi} dpi and quality {q}, the smallest is {after}."_s, u"Taille visée {target} non atteinte : même avec les images à {dpi} ppp et en qualité {q}, le plus petit fichier fait {after}."_s}},
    {"target_missed_no_pictures", {u"لم يتم الوصول إلى الحجم المطلوب {target}: لا توجد صور يمكن تصغيرها، وأصغر حجم هو {after}."_s, u"Target size {target} not reached: there are no pictures to bring down; the smallest is {after}."_s, u"Taille visée {target} non atteinte : aucune image à réduire ; le plus petit fichier fait {after}."_s}},
    {"target_size", {u"الحجم المطلوب (0 = بدون)"_s, u"Target size (0 = none)"_s, u"Taille visée (0 = aucune)"_s}},
    {"unit_b", {u"بايت"_s, u"B"_s, u"o"_s}},
    {"unit_gb", {u"ج.ب"_s, u"GB"_s, u"Go"_s}},
    {"unit_kb", {u"ك.ب"_s, u"KB"_s, u"Ko"_s}},
    {"unit_mb", {u"م.ب"_s, u"MB"_s, u"Mo"_s}},
    {"failed_n", {u"لم يفشل أي ملف:|فشل ملف واحد:|فشل ملفان:|فشلت {n} ملفات:|فشل {n} ملفًا:|فشل {n} ملف:"_s, u"{n} file failed:|{n} files failed:"_s, u"{n} fichier en échec :|{n} fichiers en échec :"_s}},
    {"kept_n", {u"تم تحويل {a}؛ لم يُبقَ أي ملف كما هو.|تم تحويل {a}؛ أُبقي ملف واحد كما هو (لم يكن التحويل سيوفر ما يكفي).|تم تحويل {a}؛ أُبقي ملفان كما هما (لم يكن التحويل سيوفر ما يكفي).|تم تحويل {a}؛ أُبقيت {n} ملفات كما هي (لم يكن التحويل سيوفر ما يكفي).|تم تحويل {a}؛ أُبقي {n} ملفًا كما هو (لم يكن التحويل سيوفر ما يكفي).|تم تحويل {a}؛ أُبقي {n} ملف كما هو (لم يكن التحويل سيوفر ما يكفي)."_s, u"{a} converted; {n} file kept as it was (converting would not have saved enough).|{a} converted; {n} files kept as they were (converting would not have saved enough)."_s, u"{a} converti(s) ; {n} fichier gardé tel quel (la conversion n'aurait pas assez économisé).|{a} converti(s) ; {n} fichiers gardés tels quels (la conversion n'aurait pas assez économisé)."_s}},
    {"grew_n", {u"لم يكبر أي ملف عن أصله.|ملف واحد أكبر من أصله، ولم يُبقَ الأصل لأن الصيغة تغيّرت:|ملفان أكبر من أصليهما، ولم يُبقَ الأصل لأن الصيغة تغيّرت:|{n} ملفات أكبر من أصولها، ولم تُبقَ الأصول لأن الصيغة تغيّرت:|{n} ملفًا أكبر من أصولها، ولم تُبقَ الأصول لأن الصيغة تغيّرت:|{n} ملف أكبر من أصولها، ولم تُبقَ الأصول لأن الصيغة تغيّرت:"_s, u"{n} file is larger than its original, which could not be kept as it was because the format changed:|{n} files are larger than their originals, which could not be kept as they were because the format changed:"_s, u"{n} fichier est plus gros que l'original, qui n'a pas pu être gardé tel quel car le format change :|{n} fichiers sont plus gros que les originaux, qui n'ont pas pu être gardés tels quels car le format change :"_s}},
    {"over_n", {u"لم يتعذر تصغير أي ملف إلى أقل من {size}:|تعذر تصغير ملف واحد إلى أقل من {size}:|تعذر تصغير ملفين إلى أقل من {size}:|تعذر تصغير {n} ملفات إلى أقل من {size}:|تعذر تصغير {n} ملفًا إلى أقل من {size}:|تعذر تصغير {n} ملف إلى أقل من {size}:"_s, u"{n} file could not be brought under {size}:|{n} files could not be brought under {size}:"_s, u"{n} fichier n'a pas pu descendre sous {size} :|{n} fichiers n'ont pas pu descendre sous {size} :"_s}},
    {"split_each", {u"كل صفحة في ملف"_s, u"One file per page"_s, u"Un fichier par page"_s}},
    {"split_every", {u"كل N صفحات في ملف"_s, u"Every N pages per file"_s, u"N pages par fichier"_s}},
    {"split_ranges", {u"حسب مجموعات (مثال {ex})"_s, u"By groups (e.g. {ex})"_s, u"Par groupes (ex. {ex})"_s}},
    {"op_extract", {u"استخراج الصفحات لملف جديد"_s, u"Extract pages to a new file"_s, u"Extraire les pages"_s}},
    {"op_delete", {u"حذف الصفحات"_s, u"Delete pages"_s, u"Supprimer les pages"_s}},
    {"op_rotate", {u"تدوير الصفحات"_s, u"Rotate pages"_s, u"Pivoter les pages"_s}},
    {"angle", {u"الزاوية"_s, u"Angle"_s, u"Angle"_s}},
    {"a90", {u"90 درجة لليمين"_s, u"{a} clockwise"_s, u"{a} horaire"_s}},
    {"a180", {u"180 درجة"_s, u"{a}"_s, u"{a}"_s}},
    {"a270", {u"90 درجة لليسار"_s, u"{a} counter-clockwise"_s, u"{a} antihoraire"_s}},
    {"img2pdf", {u"صور ← PDF"_s, u"Images → PDF"_s, u"Images → PDF"_s}},
    {"pdf2img", {u"PDF ← صور"_s, u"PDF → Images"_s, u"PDF → Images"_s}},
    {"page_fit", {u"حجم الصفحة = حجم الصورة"_s, u"Page size = image size"_s, u"Page = taille de l'image"_s}},
    {"page_a4", {u"صفحات A4"_s, u"A4 pages"_s, u"Pages A4"_s}},
    {"dpi", {u"الدقة (DPI)"_s, u"Resolution (DPI)"_s, u"Résolution (DPI)"_s}},
    {"png", {u"PNG (جودة أعلى)"_s, u"PNG (best quality)"_s, u"PNG (meilleure qualité)"_s}},
    {"jpg", {u"JPG (حجم أصغر)"_s, u"JPG (smaller)"_s, u"JPG (plus léger)"_s}},
    };
    // The map is const and lives until the program ends, so callers may keep references to its
    // rows during their work, as trn does with the text it picks.
    return rows;
}

// Used directly as an index, into a Row by tr and trn and into CODES by trn, so it must stay
// between 0 and 2; set_lang is the only writer. It is a plain int without a lock: set_lang must
// not run while another thread is asking for a text.
int current = 0;  // column of the current language; Arabic until set_lang

}  // namespace

// Takes effect for the lookups that follow. A QString that tr or trn has already returned keeps
// its old language, so whoever shows one has to ask for it again after a switch.
void set_lang(std::string_view code)
{
    // The comparison is exact and Arabic is the fallback: "fr" gives column 2, while "ar", an
    // empty code, "EN" and "en-GB" all give column 0. tr_in repeats this mapping and CODES is its
    // reverse, so a change to the columns has to be made in all three, as well as in Row and in
    // each row of the table.
    current = code == "en" ? 1 : code == "fr" ? 2 : 0;
}

namespace {

// `text` with each {name} whose name was passed replaced by its value, in
// one pass, so that a value that itself holds "{name}" (a file name, say) is
// never filled in a second time.
QString fill(const QString& text, Placeholders values)
{
    // With nothing to fill in, the text is returned as it stands, placeholders included:
    // tr("page_n") without values gives "Page {n}" in English. This also spares the many plain
    // labels the scan; returning the QString shares its data instead of copying the characters.
    if (values.size() == 0)
        return text;
    // The result is built apart from `text`, which belongs to the table or to the list of plural
    // forms and must stay unchanged for the next lookup.
    QString out;
    // The position in `text` up to which everything has already been handed to `out`. It refers to
    // the template and not to the result, so the length of a value that was put in has no effect
    // on it.
    qsizetype pos = 0;
    // At the top of each round `out` holds the finished form of the first `pos` characters. For
    // "Page {n} of {total}" with n = 3 and total = 12, the first round finds the braces at 5 and
    // 7, appends "Page " and "3" and sets pos to 8. The second finds them at 12 and 18, appends "
    // of " and "12" and sets pos to 19, which is the length of the text, so the loop ends with
    // "Page 3 of 12".
    while (pos < text.size()) {
        // Starts at `pos` and not at 0, otherwise the placeholder just handled would be found
        // again.
        const qsizetype open = text.indexOf(u'{', pos);
        // The search for the closing brace starts after the opening one, so a stray "}" earlier in
        // the text is taken as ordinary text. The first "}" ends the name: placeholders cannot be
        // nested. Without an opening brace there is nothing to close, and -1 stands for both
        // cases.
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'}', open + 1);
        // Covers a text with no further "{" as well as one whose last "{" is not closed. Either
        // way the rest holds no complete placeholder, and the line after the loop copies it
        // unchanged, an unclosed brace included.
        if (close < 0)
            break;
        // The plain text before the placeholder. Its length is open - pos, which is 0 when two
        // placeholders follow each other directly; nothing is appended then. The view avoids
        // making a temporary string for the piece.
        out += QStringView(text).mid(pos, open - pos);
        // The name without its braces: for braces at 12 and 18 it starts at 13 and has 5
        // characters, "total". It is a view into `text`, which outlives it. Nothing is trimmed, so
        // "{ n }" would not match a value named "n".
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        // A linear search is enough for the handful of values a text takes. The match is exact,
        // upper and lower case included, and if the same name is passed twice the first value is
        // used. Names are read as Latin-1, so they have to be plain ASCII words like those in the
        // table.
        const auto value = std::find_if(values.begin(), values.end(),
                                        [&](const auto& v) { return name == QLatin1StringView(v.first); });
        // A name that was not passed stays visible with its braces, hence the + 1 in the length,
        // which takes in both of them. The reverse is silent: a value whose name does not occur in
        // the text is not used. Rows rely on this, for example a90, where English and French take
        // {a} and Arabic writes the angle out.
        out += value != values.end() ? value->second.toString() : text.mid(open, close - open + 1);
        // Continues behind the closing brace. As close is greater than open, and open is not less
        // than pos, each round moves forward and the loop must end.
        pos = close + 1;
    }
    // What follows the last placeholder. If the text had none, pos is still 0 and this copies all
    // of it; if it ended with a placeholder, the piece is empty.
    out += QStringView(text).mid(pos);
    return out;
}

// The language code of each column, so that trn can turn `current` back into the code that
// plural_form expects. The order must be that of Row and of the numbers in set_lang; with two
// entries swapped, trn would take the text of one language and choose its form by the rules of
// another.
const char* const CODES[] = {"ar", "en", "fr"};

}  // namespace

// For texts that do not depend on a count. It does not look at bars, so a row with plural forms
// would come out with all of them in one string; such a row needs trn. The values are put in as
// they are: isolating a file name or a range as left-to-right text is up to the caller.
QString tr(std::string_view key, Placeholders values)
{
    const auto& rows = table();
    // The map's keys are string_views themselves, so the lookup compares characters and builds no
    // temporary string.
    const auto it = rows.find(key);
    // A missing row shows up on screen as its key, which makes a mistyped key easy to find, and
    // the caller needs no error path. The values are dropped in that case, so any details they
    // carried are not shown. has_key tells beforehand whether a row exists.
    if (it == rows.end())
        return QString::fromUtf8(key.data(), qsizetype(key.size()));
    // The row is indexed without a bounds check, which holds because set_lang stores only 0, 1 or
    // 2.
    return fill(it->second[current], values);
}

// Gives the place, counted from 0, of the form that fits n in a row's list of forms: 0 or 1 for
// English and French, 0 to 5 for Arabic. The language is a parameter and `current` is not read, so
// the result depends on the arguments alone. Any code other than "en" and "fr" gets the Arabic
// rules, in line with the fallback of set_lang.
int plural_form(std::string_view code, long long n)
{
    // The sign plays no part in the choice: -1 takes the same form as 1.
    const long long a = n < 0 ? -n : n;
    // English has the singular for 1 alone, so 0 takes the second form: "0 files created".
    if (code == "en")
        return a == 1 ? 0 : 1;
    // French counts 0 as singular too. With done_files, 0 gives "0 fichier créé" where English has
    // the plural, and 2 is the first count to give "fichiers créés".
    if (code == "fr")
        return a <= 1 ? 0 : 1;
    // Arabic: zero, one, two, few (3-10 in the last two digits), many
    // (11-99 in the last two digits), other.
    const long long tail = a % 100;
    // The first three tests compare the whole number and not its last two digits. Zero, one and
    // two have wordings of their own in the table, mostly without a {n}, and these would be wrong
    // for 100, 101 or 102, whose last two digits are 0, 1 and 2.
    if (a == 0)
        return 0;
    if (a == 1)
        return 1;
    // The dual, a form that Arabic has for exactly two: done_files says "two files" in a single
    // word here, without the number.
    if (a == 2)
        return 2;
    // From here on the last two digits decide. 3 to 10 give this form, and so do 103 and 110, with
    // tails of 3 and 10; 11 does not.
    if (tail >= 3 && tail <= 10)
        return 3;
    // Only the lower limit needs a test: tails of 3 to 10 have returned above, and a remainder of
    // 100 cannot exceed 99. So 11, 99 and 111 all end here.
    if (tail >= 11)
        return 4;
    // What is left has a tail of 0, 1 or 2 but is not itself 0, 1 or 2, which means 100 or more:
    // 100, 101, 202 and 1000, for example.
    return 5;
}

// Like tr, but for a row whose wording changes with a count. `n` only chooses the form and is not
// put into the text: a caller that wants the number shown must pass it among the values too, under
// the name the row uses. In English, trn("done_files", 3, {{"n", "3"}}) gives "3 files created";
// without the value it would give "{n} files created". Keeping the two apart lets the caller
// format the number, or choose by one number and show others as well.
QString trn(std::string_view key, long long n, Placeholders values)
{
    const auto& rows = table();
    const auto it = rows.find(key);
    // The same fallback as in tr: the key itself, whatever the count.
    if (it == rows.end())
        return QString::fromUtf8(key.data(), qsizetype(key.size()));
    // A reference into the static table, so picking the text copies nothing.
    const QString& text = it->second[current];
    // A text without bars has one wording for every count, and it is then treated as tr would
    // treat it. The test looks at the current language only, so a row may have forms in one
    // language and a single text in another.
    if (!text.contains(u'|'))
        return fill(text, values);
    // Splitting keeps empty parts, so a form left blank between two bars still holds its place and
    // the ones after it do not shift. The bars are cut before the values are filled in, which
    // matters: a file name with a "|" in it would otherwise be taken for a border between forms.
    const QStringList forms = text.split(u'|');
    // A row may have fewer forms than its language can ask for; the last one then serves for the
    // rest. With n = 15 in Arabic, plural_form gives 4: a row of six forms uses its fifth, a row
    // of only two uses its second, since min(4, 1) is 1. The list holds at least two entries here
    // because a bar was found, so the index cannot be negative. The template argument is given
    // because the two operands must have one type for std::min.
    const int form = std::min<int>(plural_form(CODES[current], n), int(forms.size()) - 1);
    // Only the chosen form is filled, so a placeholder that occurs in other forms alone has no
    // effect. The Arabic form for one file, for instance, has no {n}, and a value passed for it is
    // ignored.
    return fill(forms[form], values);
}

// Reads one text in a language named by the caller, whatever the current one is, and does not
// touch `current`. The text comes back raw: placeholders are not filled and bars are not split, so
// a row with several forms gives all of them in one string. This makes it fit for plain labels, or
// for comparing the columns of a row with each other.
QString tr_in(std::string_view code, std::string_view key)
{
    const auto& rows = table();
    const auto it = rows.find(key);
    // A missing row gives the key here too, in each language alike, so the result alone does not
    // show that the text was not found.
    if (it == rows.end())
        return QString::fromUtf8(key.data(), qsizetype(key.size()));
    // The same choice of column as in set_lang, with Arabic for an unknown code. The two must
    // agree, or a text fetched here would be in another language than the one set_lang selects for
    // the same code.
    return it->second[code == "en" ? 1 : code == "fr" ? 2 : 0];
}

// Answers what the lookups cannot: they return the key for a missing row, which looks the same as
// a row whose text happens to equal its key. It says nothing about the row's content, so a row
// with an empty column counts as present.
bool has_key(std::string_view key)
{
    return table().contains(key);
}

// The number of rows in the string table; declared by the tests, which
// count them.
int table_size()
{
    // Counts distinct keys, not the entries written in the initialiser: a key entered twice
    // compiles, but the map keeps only one of its rows, and the count is then one lower than the
    // number of lines suggests. The cast only brings the map's size to the declared return type.
    return int(table().size());
}

}  // namespace tovalin
