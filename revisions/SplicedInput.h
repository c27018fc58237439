#pragma once

#include <QByteArrayView>

#include <string>
#include <vector>

#include <qpdf/InputSource.hh>

// What qpdf reads as one file, made of pieces that lie apart in memory: a written file
// (mapped) followed by sections that are not in it, such as an update still to be
// appended or a cross-reference section listing a few of its objects. Nothing is copied;
// the pieces must outlive the reading.
class SplicedInput : public InputSource
{
public:
    SplicedInput(std::string name, std::vector<QByteArrayView> pieces);

    qpdf_offset_t findAndSkipNextEOL() override;
    std::string const& getName() const override { return m_name; }
    qpdf_offset_t tell() override { return m_offset; }
    void seek(qpdf_offset_t offset, int whence) override;
    void rewind() override { m_offset = 0; }
    size_t read(char* buffer, size_t length) override;
    void unreadCh(char ch) override;

    qpdf_offset_t size() const { return m_size; }

private:
    // The byte at offset (within the size).
    char at(qpdf_offset_t offset) const;

    std::string m_name;
    std::vector<QByteArrayView> m_pieces;
    std::vector<qpdf_offset_t> m_starts;   // offset of each piece
    qpdf_offset_t m_size = 0;
    qpdf_offset_t m_offset = 0;
};
